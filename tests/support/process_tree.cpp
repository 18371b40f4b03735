/*
 * Narrows the platform's snapshot scope to one process just while the snapshot is taken, then
 * copies out the ids; a failed snapshot gives an empty list.
 */
#include "support/process_tree.h"

#include "platform/processes.h"

namespace hub::test {

std::vector<int> process_tree(int pid) {
  // A sandbox's own scope comes back afterwards.
  const auto previous = platform::snapshot_scope_for_testing();
  platform::set_snapshot_scope_for_testing(static_cast<std::uint32_t>(pid));
  auto snapshot = platform::process_snapshot();
  platform::set_snapshot_scope_for_testing(previous);
  std::vector<int> out;
  if (snapshot)
    for (const auto& p : *snapshot) out.push_back(static_cast<int>(p.pid));
  return out;
}

}  // namespace hub::test
