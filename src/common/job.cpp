/*
 * Gives a job to one run at a time through an atomic flag that the Claim's destructor releases,
 * and spaces out progress reports by the time since the last one.
 */
#include "common/job.h"

namespace hub {

Job::Claim::~Claim() {
  if (!m_job) return;
  // Emptied before the flag is released: afterwards the next run may already have set its own
  // label, which this would wipe.
  m_job->m_label.set({});
  m_job->m_running.store(false);
}

std::optional<Job::Claim> Job::try_begin(std::string label) {
  bool expected = false;
  if (!m_running.compare_exchange_strong(expected, true)) return std::nullopt;
  m_cancel.store(false);
  m_label.set(std::move(label));
  return Claim(this);
}

bool ProgressThrottle::due(bool forced) {
  const auto now = m_now();
  if (!forced && m_last && now - *m_last < m_gap) return false;
  m_last = now;
  return true;
}

bool ProgressThrottle::due(std::string_view phase, std::uint64_t done, std::uint64_t total) {
  const bool new_phase = phase != m_phase;
  if (new_phase) m_phase = phase;
  return due(new_phase || !m_last || (total > 0 && done >= total));
}

}  // namespace hub
