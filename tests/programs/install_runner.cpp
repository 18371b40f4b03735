// Runs one plugin install, so that a test can end it with SIGKILL at a chosen moment.
//   install_runner CONFIG PATH UE [--hold OP UNDER NAME_PREFIX NTH SIGNAL] [--no-exchange]
// CONFIG is a JSON file with backend_url, api_key, ca_file and public_key. With --hold, the NTH
// file operation OP (read, write, rename, create_dir, remove, stat) on a path below UNDER whose file
// name starts with NAME_PREFIX writes SIGNAL and then waits for ever. --no-exchange makes the
// first exchange of the plugin folder fail as on a file system without it.
// Prints "ok {version}" or "error {text}".
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/json.h"
#include "context/config.h"
#include "installs/install.h"
#include "platform/fs.h"

namespace fs = hub::platform::fs;

namespace {

std::optional<fs::Op> op_named(const std::string& n) {
  if (n == "read") return fs::Op::read;
  if (n == "write") return fs::Op::write;
  if (n == "rename") return fs::Op::rename;
  if (n == "create_dir") return fs::Op::create_dir;
  if (n == "remove") return fs::Op::remove;
  if (n == "stat") return fs::Op::stat;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: install_runner CONFIG PATH UE [--hold OP UNDER NAME_PREFIX NTH SIGNAL] [--no-exchange]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto cfg = hub::json::parse(text.str());
  if (!cfg || !cfg->is_object()) return 2;
  hub::context::BuildConfig config;
  config.backend_url = cfg->value("backend_url", "");
  config.api_key = cfg->value("api_key", "");
  config.ca_file = cfg->value("ca_file", "");
  config.public_key = cfg->value("public_key", "");
  const std::string path = argv[2], ue = argv[3];

  static std::atomic<int> seen{0};
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--hold" && i + 5 < argc) {
      auto op = op_named(argv[i + 1]);
      if (!op) return 2;
      std::string prefix = argv[i + 3], signal = argv[i + 5];
      int nth = std::atoi(argv[i + 4]);
      fs::add_fault({.ops = static_cast<unsigned>(*op),
                     .under = argv[i + 2],
                     .error = 0,
                     .hook =
                         [nth, signal](fs::Op, const fs::path&) {
                           if (++seen != nth) return;
                           std::ofstream(signal) << "held\n";
                           while (true) ::pause();
                         },
                     .only_if = [prefix](const fs::path& p) { return p.filename().string().starts_with(prefix); }});
      i += 5;
    } else if (a == "--no-exchange") {
      fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = path, .error = EINVAL, .remaining = 1});
    } else {
      return 2;
    }
  }

  hub::installs::InstallOptions options;
  options.download.connect_limit = std::chrono::seconds(5);
  auto r = hub::installs::install_plugin(config, path, ue, options);
  if (r)
    std::cout << "ok " << *r << std::endl;
  else
    std::cout << "error " << r.error() << std::endl;
  return 0;
}
