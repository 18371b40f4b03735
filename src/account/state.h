#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// Process-wide state of the browser sign-in and of the template download job.
namespace hub::account {

class SignInState {
 public:
  // Held for one sign-in round trip; the busy flag is released when it ends.
  class Claim {
   public:
    Claim(Claim&& other) noexcept : m_state(other.m_state) { other.m_state = nullptr; }
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (m_state) m_state->m_busy.store(false);
    }

   private:
    friend class SignInState;
    explicit Claim(SignInState* s) : m_state(s) {}
    SignInState* m_state;
  };

  // Takes the busy flag and clears the cancel flag; none when a sign-in already waits.
  std::optional<Claim> try_begin();
  void request_cancel() { m_cancel.store(true); }
  bool cancel_requested() const { return m_cancel.load(); }
  bool busy() const { return m_busy.load(); }

 private:
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_cancel{false};
};

class TemplateJobState {
 public:
  // Held for one job: at its end the id is emptied and the running flag released.
  class Claim {
   public:
    Claim(Claim&& other) noexcept : m_state(other.m_state) { other.m_state = nullptr; }
    Claim& operator=(Claim&&) = delete;
    ~Claim();

   private:
    friend class TemplateJobState;
    explicit Claim(TemplateJobState* s) : m_state(s) {}
    TemplateJobState* m_state;
  };

  // Takes the running flag, clears the cancel flag and stores the id; none when a job runs.
  std::optional<Claim> try_begin(std::string id);
  // Atomic exchange; answers the flag's previous value.
  bool request_cancel() { return m_cancel.exchange(true); }
  bool cancel_requested() const { return m_cancel.load(); }
  bool running() const { return m_running.load(); }
  // A copy of the running job's id, or "" when none runs.
  std::string current_id() const;

 private:
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_cancel{false};
  mutable std::mutex m_id_mutex;
  std::string m_id;
};

SignInState& sign_in_state();
TemplateJobState& template_job_state();

// The running template download job's id, or "" when none runs. Cannot fail.
std::string current_template_job();

}  // namespace hub::account
