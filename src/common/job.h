#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/locked.h"

// Jobs that run one at a time (the browser sign-in, the template download, the background update
// loop, the self-update): who holds the job, its cancel flag, and how often it reports progress.
namespace hub {

class Job {
 public:
  // Held for one run of the job; when it ends (however the run ends) the label is emptied and
  // the job is free again. Move-only.
  class Claim {
   public:
    Claim(Claim&& other) noexcept : m_job(std::exchange(other.m_job, nullptr)) {}
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();
    // Whether a cancel was asked since this run began.
    bool cancelled() const { return m_job->cancel_requested(); }

   private:
    friend class Job;
    explicit Claim(Job* job) : m_job(job) {}
    Job* m_job;
  };

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Claims the job and clears the cancel flag; none while another run holds it. The label names
  // the run (a template id) for as long as it holds the job.
  [[nodiscard]] std::optional<Claim> try_begin(std::string label = {});
  // Asks the running job to stop; answers whether a cancel had already been asked. A cancel asked
  // while none runs is cleared by the next start.
  bool request_cancel() { return m_cancel.exchange(true); }
  bool cancel_requested() const { return m_cancel.load(); }
  bool running() const { return m_running.load(); }
  // The running job's label, or "" when none runs.
  std::string label() const { return m_label.get(); }

 private:
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_cancel{false};
  Locked<std::string> m_label;
};

// At most about ten progress reports a second.
inline constexpr std::chrono::milliseconds kProgressGap{100};

// Decides which progress reports of one job go out: at most one per gap, except the forced ones
// (the first, a change of phase, the last byte), which always go out. Not shared between threads.
class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressThrottle(std::chrono::milliseconds gap = kProgressGap, Clock now = std::chrono::steady_clock::now)
      : m_gap(gap), m_now(std::move(now)) {}

  // Whether a report of `done` of `total` bytes (total 0 when unknown) in `phase` goes out now.
  [[nodiscard]] bool due(std::string_view phase, std::uint64_t done, std::uint64_t total);
  // Whether a report without a byte count goes out now; forced ones always do.
  [[nodiscard]] bool due(bool forced = false);

 private:
  std::chrono::milliseconds m_gap;
  Clock m_now;
  std::optional<std::chrono::steady_clock::time_point> m_last;
  std::string m_phase;
};

}  // namespace hub
