#include "account/state.h"

namespace hub::account {

std::optional<SignInState::Claim> SignInState::try_begin() {
  bool expected = false;
  if (!m_busy.compare_exchange_strong(expected, true)) return std::nullopt;
  m_cancel.store(false);
  return Claim(this);
}

TemplateJobState::Claim::~Claim() {
  if (!m_state) return;
  {
    std::lock_guard lock(m_state->m_id_mutex);
    m_state->m_id.clear();
  }
  m_state->m_running.store(false);
}

std::optional<TemplateJobState::Claim> TemplateJobState::try_begin(std::string id) {
  bool expected = false;
  if (!m_running.compare_exchange_strong(expected, true)) return std::nullopt;
  m_cancel.store(false);
  {
    std::lock_guard lock(m_id_mutex);
    m_id = std::move(id);
  }
  return Claim(this);
}

std::string TemplateJobState::current_id() const {
  std::lock_guard lock(m_id_mutex);
  return m_id;
}

SignInState& sign_in_state() {
  static SignInState* s = new SignInState;  // process-wide; never destroyed while tasks may run
  return *s;
}

TemplateJobState& template_job_state() {
  static TemplateJobState* s = new TemplateJobState;
  return *s;
}

std::string current_template_job() { return template_job_state().current_id(); }

}  // namespace hub::account
