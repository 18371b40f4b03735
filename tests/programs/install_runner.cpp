// Runs one install, so that a test can end it with SIGKILL at a chosen moment.
//   install_runner CONFIG PATH UE [OPTIONS]                 a plugin install into PATH for UE
//   install_runner CONFIG --app ID [OPTIONS]                an app install
//   install_runner CONFIG --self-update URL EXE [OPTIONS]   a self-update, posing as the program EXE
//   install_runner CONFIG --template ID PARENT NAME [OPTIONS]  a template job
//   install_runner CONFIG --uninstall PATH [OPTIONS]        an uninstall of the plugin in PATH
// OPTIONS: [--hold OP UNDER NAME_PREFIX NTH SIGNAL] [--hold-after OP UNDER NAME_PREFIX NTH SIGNAL]
//          [--no-exchange]
// CONFIG is a JSON file with backend_url, api_key, ca_file and public_key. With --hold, the NTH
// file operation OP (read, write, rename, create_dir, remove, stat) on a path below UNDER whose file
// name starts with NAME_PREFIX writes SIGNAL and then waits for ever. With --hold-after, that
// operation goes through and the next file operation of any kind does so (a rename passes two
// paths: the NTH can be its destination). --no-exchange makes the first exchange of the plugin
// folder fail as on a file system without it.
// Prints "ok {version}" or "error {text}".
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "account/templates.h"
#include "common/json.h"
#include "context/config.h"
#include "installs/apps.h"
#include "installs/install.h"
#include "installs/manage.h"
#include "installs/self_update.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "support/harness.h"

namespace fs = hub::platform::fs;
using namespace std::chrono_literals;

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

hub::installs::DownloadSettings quick_download() {
  hub::installs::DownloadSettings s;
  s.connect_limit = 5s;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: install_runner CONFIG (PATH UE | --app ID | --self-update URL EXE | --template ID PARENT "
                 "NAME | --uninstall PATH) [--hold | --hold-after OP UNDER NAME_PREFIX NTH SIGNAL] [--no-exchange]\n";
    return 2;
  }
  // Stand-ins of Kestrip Desktop and the editor that tests beside this one run must not count as
  // running here; nothing this runner is killed in starts them.
  hub::platform::set_snapshot_scope_for_testing(hub::platform::current_process_id());
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto cfg = hub::json::parse(text.str());
  if (!cfg || !cfg->is_object()) return 2;
  hub::context::BuildConfig config = hub::test::test_config();
  config.backend_url = cfg->value("backend_url", "");
  config.api_key = cfg->value("api_key", "");
  config.ca_file = cfg->value("ca_file", "");
  config.public_key = cfg->value("public_key", "");
  config.template_host = "127.0.0.1";

  const std::string mode = argv[2];
  std::vector<std::string> what;  // the mode's own arguments
  int i = 3;
  if (mode == "--app" || mode == "--uninstall") {
    what = {argv[3]};
    i = 4;
  } else if (mode == "--self-update" && argc >= 5) {
    what = {argv[3], argv[4]};
    i = 5;
  } else if (mode == "--template" && argc >= 6) {
    what = {argv[3], argv[4], argv[5]};
    i = 6;
  } else {
    what = {argv[2], argv[3]};
    i = 4;
  }

  static std::atomic<int> seen{0};
  static std::atomic<bool> passed{false};
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--hold" || a == "--hold-after") && i + 5 < argc) {
      auto op = op_named(argv[i + 1]);
      if (!op) return 2;
      std::string prefix = argv[i + 3], signal = argv[i + 5];
      int nth = std::atoi(argv[i + 4]);
      auto hold = [signal] {
        std::ofstream(signal) << "held\n";
        while (true) ::pause();
      };
      const bool after = a == "--hold-after";
      // Looked at first, and only once the chosen operation has gone through.
      if (after)
        fs::add_fault({.ops = ~0u,
                       .error = 0,
                       .hook = [hold](fs::Op, const fs::path&) { hold(); },
                       .only_if = [](const fs::path&) { return passed.load(); }});
      fs::add_fault({.ops = static_cast<unsigned>(*op),
                     .under = argv[i + 2],
                     .error = 0,
                     .hook =
                         [nth, after, hold](fs::Op, const fs::path&) {
                           if (++seen != nth) return;
                           if (!after) hold();
                           passed = true;
                         },
                     .only_if = [prefix](const fs::path& p) { return p.filename().string().starts_with(prefix); }});
      i += 5;
    } else if (a == "--no-exchange") {
      fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename), .under = what[0], .error = EINVAL, .remaining = 1});
    } else {
      return 2;
    }
  }

  hub::Result<std::string> r = hub::fail("no run");
  if (mode == "--app") {
    hub::installs::AppInstallOptions options;
    options.download = quick_download();
    r = hub::installs::install_app(config, what[0], options);
  } else if (mode == "--self-update") {
    hub::platform::set_executable_path_for_testing(what[1]);
    hub::installs::SelfUpdateOptions options;
    options.download = quick_download();
    options.end_process = [] {};
    auto updated = hub::installs::self_update(config, nullptr, what[0], false, options);
    r = updated ? hub::Result<std::string>(std::string("updated")) : hub::fail(updated.error());
  } else if (mode == "--uninstall") {
    r = hub::installs::uninstall_install(what[0]);
  } else if (mode == "--template") {
    hub::account::TemplateJobOptions options;
    options.list_limit = 5s;
    options.install.download = quick_download();
    options.install.release_list_limit = 5s;
    auto made = hub::account::run_template_download(nullptr, config, what[0], what[1], what[2], options);
    r = made ? hub::Result<std::string>(made->project_dir) : hub::fail(made.error());
  } else {
    hub::installs::InstallOptions options;
    options.download = quick_download();
    r = hub::installs::install_plugin(config, what[0], what[1], options);
  }
  if (r)
    std::cout << "ok " << *r << std::endl;
  else
    std::cout << "error " << r.error() << std::endl;
  return 0;
}
