#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

// One running copy per user. The first copy holds a lock file and listens on a Unix socket in a
// private folder; a later copy sends its arguments and working folder there and ends.
namespace hub::platform {

struct SecondStart {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// $XDG_RUNTIME_DIR, else a private 0700 folder of this user's own under /tmp (made when missing;
// refused when it is not private or not ours).
Result<std::filesystem::path> instance_dir();

class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
};

struct InstanceClaim {
  // Set when this copy became the running one; none when the start was handed over.
  std::unique_ptr<InstanceListener> listener;
};

struct InstanceOptions {
  std::filesystem::path dir;                     // where the lock and the socket live
  std::string identifier;                        // names the lock and the socket
  std::chrono::milliseconds connect_wait{5000};  // how long a later copy looks for a starting one
};

// Either becomes the running copy (on_second is then called on the listener's own thread for each
// later start, from a peer of this user only), or hands `mine` to the running copy.
Result<InstanceClaim> claim_single_instance(const InstanceOptions& options, const SecondStart& mine,
                                            std::function<void(SecondStart)> on_second);

}  // namespace hub::platform
