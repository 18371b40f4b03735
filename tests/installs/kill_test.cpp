// An update killed (SIGKILL) at each of its steps: afterwards the plugin folder holds the old build
// or the new one whole, or the old one waits whole in the working folder; never a mix. Nothing the
// runner started goes on after it, and a later install then goes through.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "installs/install.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/plugin_fixture.h"
#include "support/process_tree.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Tree = std::map<std::string, std::string>;
using test::ZipEntry;

enum class After { old_build, new_build, old_aside };

struct Step {
  const char* name;
  // Held by the runner's fault hook: op, folder below the engine root ("" for the sandbox's own
  // folders), file name prefix, which occurrence.
  std::vector<std::string> hold;
  // Or held by a slow peer: the route, and the request target the runner must have sent.
  json::Value route;
  std::string sent;
  bool no_exchange = false;
  After after;
  // The build has a large file, so that an unpacker would still be writing when the kill comes.
  bool large_build = false;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(KilledUpdate, LeavesOneWholeBuildAtEveryStep) {
  test::Sandbox box;
  test::PluginReleases releases;
  const std::string name = releases.publish("2.0", "5.4");
  const std::string objects = "/storage/v1/object/public/plugin-releases/";
  const json::Value build_object = {{"bucket", test::Backend::kBucket}, {"name", name}};
  auto config = releases.config();
  auto config_file = box.root() / "config.json";
  test::write_text(config_file, json::dump({{"backend_url", config.backend_url},
                                            {"api_key", config.api_key},
                                            {"ca_file", config.ca_file},
                                            {"public_key", config.public_key}}));
  const Tree old_tree = test::build_tree("1.0"), new_tree = test::build_tree("2.0");
  auto large_build = test::plugin_build_entries("2.0");
  large_build.push_back({"Kestrip/Content/Large.bin", std::string(128u << 20, '\0'), ZipEntry::Kind::file, true});

  const Step steps[] = {
      {"asking for the release list",
       {},
       {{"path", "/storage/v1/object/list/plugin-releases"}, {"delay_ms", 60000}},
       "/storage/v1/object/list/plugin-releases",
       false,
       After::old_build},
      {"making the download folder", {"create_dir", "tmp", "kestrip_dl_", "1"}, nullptr, "", false, After::old_build},
      {"downloading the build",
       {},
       {{"path", objects + name}, {"object", build_object}, {"stall_after", 1000}},
       objects + name,
       false,
       After::old_build},
      {"writing the download", {"write", "tmp", "Kestrip_v", "1"}, nullptr, "", false, After::old_build},
      {"downloading the signature",
       {},
       {{"path", objects + name + ".minisig"}, {"delay_ms", 60000}},
       objects + name + ".minisig",
       false,
       After::old_build},
      {"making the working folder",
       {"create_dir", "Engine", ".kestrip-update-", "1"},
       nullptr,
       "",
       false,
       After::old_build},
      {"unpacking the build", {"write", "Engine", "Large.bin", "1"}, nullptr, "", false, After::old_build, true},
      {"checking the unpacked build", {"stat", "Engine", "Kestrip.uplugin", "1"}, nullptr, "", false, After::old_build},
      {"exchanging the folders", {"rename", "Engine", "Kestrip", "1"}, nullptr, "", false, After::old_build},
      {"deleting the working folder",
       {"remove", "Engine", ".kestrip-update-", "1"},
       nullptr,
       "",
       false,
       After::new_build},
      {"writing the record", {"write", "programdata", "", "1"}, nullptr, "", false, After::new_build},
      {"moving the old build aside", {"rename", "Engine", "Kestrip", "2"}, nullptr, "", true, After::old_build},
      {"moving the new build in", {"rename", "Engine", "Kestrip", "3"}, nullptr, "", true, After::old_aside},
  };

  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto engine = box.root() / ("UE_5.4_" + std::to_string(n++));
    auto plugin = engine / "Engine/Plugins/Marketplace/Kestrip";
    test::make_engine(engine, 5, 4);
    test::put_plugin(plugin, "1.0");
    releases.backend.control({{"op", "routes_clear"}});
    releases.backend.clear_requests();
    if (!step.route.is_null()) releases.backend.route(step.route);
    if (step.large_build) releases.publish("2.0", "5.4", large_build);

    std::vector<std::string> args = {config_file.string(), plugin.string(), "5.4"};
    if (step.no_exchange) args.push_back("--no-exchange");
    auto signal = box.root() / ("held-" + std::to_string(n));
    if (!step.hold.empty()) {
      stdfs::path under = step.hold[1] == "Engine" ? engine / "Engine" : box.root() / step.hold[1];
      args.insert(args.end(), {"--hold", step.hold[0], under.string(), step.hold[2], step.hold[3], signal.string()});
    }
    auto runner = platform::spawn({stdfs::path(HUB_BINARY_DIR) / "tests" / "install_runner", args});
    ASSERT_TRUE(runner) << runner.error().text();

    bool reached = step.hold.empty() ? wait_until([&] {
      for (const auto& r : releases.backend.requests())
        if (r.target == step.sent) return true;
      return false;
    })
                                     : wait_until([&] { return fs::exists(signal); });
    if (step.hold.empty()) std::this_thread::sleep_for(200ms);  // well inside the slow answer
    auto started = test::process_tree(static_cast<int>(runner->pid()));
    std::erase(started, static_cast<int>(runner->pid()));
    runner->kill();
    auto ended = runner->wait();
    ASSERT_TRUE(reached) << "the runner never got there";
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->signal, SIGKILL) << "it finished before it was killed";
    for (int pid : started) {
      if (::kill(pid, 0) != 0) continue;
      ADD_FAILURE() << "process " << pid << " that the runner started outlived it";
      ::kill(pid, SIGKILL);
    }

    Tree now = fs::exists(plugin) ? test::tree(plugin) : Tree{};
    switch (step.after) {
      case After::old_build:
        EXPECT_EQ(now, old_tree);
        break;
      case After::new_build:
        EXPECT_EQ(now, new_tree);
        break;
      case After::old_aside: {
        EXPECT_FALSE(fs::exists(plugin));
        auto work = test::entries_starting(engine / "Engine", ".kestrip-update-");
        ASSERT_EQ(work.size(), 1u);
        EXPECT_EQ(test::tree(engine / "Engine" / work[0] / "previous"), old_tree);
        break;
      }
    }

    // Nothing of the killed run stands in the way of the next install.
    releases.backend.control({{"op", "routes_clear"}});
    if (step.large_build) releases.publish("2.0", "5.4");
    auto again = install_plugin(config, plugin.string(), "5.4");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(test::tree(plugin), new_tree);
  }
}

}  // namespace
}  // namespace hub::installs
