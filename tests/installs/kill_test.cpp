// Installs killed (SIGKILL) at each of their steps. A plugin folder afterwards holds the old build
// or the new one whole, or the old one waits whole in the working folder; never a mix. An app and
// the program itself are always whole at their paths. Nothing the runner started goes on after it;
// the next run of the same kind then goes through and leaves nothing of the killed one behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "account/templates.h"
#include "installs/apps.h"
#include "installs/install.h"
#include "installs/manage.h"
#include "installs/records.h"
#include "installs/rows.h"
#include "installs/self_update.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/spawn.h"
#include "support/desktop_fixture.h"
#include "support/plugin_fixture.h"
#include "support/process_tree.h"
#include "support/temp_root.h"
#include "support/template_fixture.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace registry = platform::registry;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Tree = std::map<std::string, std::string>;
using Values = std::vector<std::pair<std::string, std::string>>;
using test::ZipEntry;

// What the plugin folder must hold after the kill. In old_aside the folder itself is missing and
// the old build lies under "previous" in the working folder.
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
  // The held operation goes through and the kill comes at the next one.
  bool hold_after = false;
};

// Polls every 10 ms and gives up after the limit with false, so a runner that never reaches its
// step fails the test and does not hang it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The backend's configuration as the runner reads it.
stdfs::path write_runner_config(const stdfs::path& file, const context::BuildConfig& config) {
  test::write_text(file, json::dump({{"backend_url", config.backend_url},
                                     {"api_key", config.api_key},
                                     {"ca_file", config.ca_file},
                                     {"public_key", config.public_key}}));
  return file;
}

// Where a run is killed: at a file operation of the runner (op, folder, file name prefix, which
// occurrence), or once the runner has sent a request that its slow peer keeps waiting.
struct KillPoint {
  const char* name;
  std::vector<std::string> hold;  // op, folder (absolute), name prefix, nth
  json::Value route;              // the slow peer's route
  std::string sent;               // the request target that shows the runner got there
  bool after = false;             // the operation goes through; the kill comes at the next one
};

// Starts the runner with args, kills it at the point and checks that it was still running then.
void run_and_kill(test::Backend& backend, std::vector<std::string> args, const KillPoint& at,
                  const stdfs::path& signal) {
  backend.control({{"op", "routes_clear"}});
  backend.clear_requests();
  if (!at.route.is_null()) backend.route(at.route);
  if (!at.hold.empty())
    args.insert(args.end(),
                {at.after ? "--hold-after" : "--hold", at.hold[0], at.hold[1], at.hold[2], at.hold[3], signal});
  auto runner = platform::spawn({stdfs::path(HUB_BINARY_DIR) / "tests" / "install_runner", args});
  ASSERT_TRUE(runner) << runner.error().text();
  bool reached = at.hold.empty() ? wait_until([&] {
    for (const auto& r : backend.requests())
      if (r.target == at.sent) return true;
    return false;
  })
                                 : wait_until([&] { return fs::exists(signal); });
  if (at.hold.empty()) std::this_thread::sleep_for(200ms);  // well inside the slow answer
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
  backend.control({{"op", "routes_clear"}});
}

const std::string kObjects = "/storage/v1/object/public/plugin-releases/";

// A route that sends the first bytes of a release file and then stalls.
json::Value stalled_download(const std::string& name) {
  return {{"path", kObjects + name},
          {"object", {{"bucket", test::Backend::kBucket}, {"name", name}}},
          {"stall_after", 1000}};
}
json::Value slow_signature(const std::string& name) {
  return {{"path", kObjects + name + ".minisig"}, {"delay_ms", 60000}};
}

// The names in folder that start with prefix; none for a folder that is not there.
std::vector<std::string> left_in(const stdfs::path& folder, const std::string& prefix) {
  return fs::is_dir(folder) ? test::entries_starting(folder, prefix) : std::vector<std::string>{};
}

bool runnable(const stdfs::path& program) {
  struct ::stat st {};
  return ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

TEST(KilledUpdate, LeavesOneWholeBuildAtEveryStep) {
  test::Sandbox box;
  test::PluginReleases releases;
  const std::string name = releases.publish("2.0", "5.4");
  const std::string objects = "/storage/v1/object/public/plugin-releases/";
  const json::Value build_object = {{"bucket", test::Backend::kBucket}, {"name", name}};
  auto config = releases.config();
  auto config_file = write_runner_config(box.root() / "config.json", config);
  const Tree old_tree = test::build_tree("1.0"), new_tree = test::build_tree("2.0");
  auto large_build = test::plugin_build_entries("2.0");
  large_build.push_back({"Kestrip/Content/Large.bin", std::string(128u << 20, '\0'), ZipEntry::Kind::file, true});

  const Step steps[] = {
      // Between making the write probe and deleting it: first beside the plugin, then in the
      // working root.
      {"probing the plug-ins folder",
       {"remove", "Engine", ".skarnel-hub-write-test-", "1"},
       nullptr,
       "",
       false,
       After::old_build},
      {"probing the working root",
       {"remove", "Engine", ".skarnel-hub-write-test-", "2"},
       nullptr,
       "",
       false,
       After::old_build},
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
      {"putting the record's values in place",
       {"rename", "programdata", ".values.json", "1"},
       nullptr,
       "",
       false,
       After::new_build},
      // The rename's second path is the values file itself: the kill comes right after it.
      {"with the record's values in place",
       {"rename", "programdata", ".values.json", "2"},
       nullptr,
       "",
       false,
       After::new_build,
       false,
       true},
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
    if (step.large_build) releases.publish("2.0", "5.4", large_build);
    std::vector<std::string> args = {config_file.string(), plugin.string(), "5.4"};
    if (step.no_exchange) args.push_back("--no-exchange");
    KillPoint at{step.name, step.hold, step.route, step.sent, step.hold_after};
    if (!at.hold.empty())
      at.hold[1] = (step.hold[1] == "Engine" ? engine / "Engine" : box.root() / step.hold[1]).string();
    run_and_kill(releases.backend, args, at, box.root() / ("held-" + std::to_string(n)));
    if (HasFatalFailure()) return;

    // The record is written in one piece, once the plugin stands: none before, whole after.
    const auto record = std::string(kInstallsKey) + "\\" + record_key_name(plugin.string());
    const Values whole_record = {{"PluginDir", plugin.string()}, {"UEVersion", "5.4"}, {"Version", "2.0"}};
    EXPECT_EQ(registry::string_values(registry::Hive::local_machine, record).value_or(Values{}),
              step.hold_after ? whole_record : Values{});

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

    // Nothing of the killed run stands in the way of the next install, which sweeps it away.
    if (step.large_build) releases.publish("2.0", "5.4");
    auto again = install_plugin(config, plugin.string(), "5.4");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(test::tree(plugin), new_tree);
    EXPECT_EQ(registry::string_values(registry::Hive::local_machine, record).value_or(Values{}), whole_record);
    EXPECT_EQ(left_in(engine / "Engine", ".kestrip-update-"), std::vector<std::string>{});
    EXPECT_EQ(left_in(box.root() / "tmp", "kestrip_dl_"), std::vector<std::string>{});
    for (const auto& probed : {engine / "Engine", plugin.parent_path()})
      EXPECT_EQ(left_in(probed, ".skarnel-hub-write-test-"), std::vector<std::string>{});
    const auto record_folder = registry::hive_root(registry::Hive::local_machine) /
                               "Software/Skarnel/Kestrip/Installs" / record_key_name(plugin.string());
    EXPECT_EQ(left_in(record_folder, ".values.json.tmp-"), std::vector<std::string>{});
  }
}

TEST(KilledAppInstall, LeavesAWholeVersionAndTheNextInstallSweepsTheRest) {
  test::Sandbox box;
  test::PluginReleases releases;
  auto config = releases.config();
  const auto config_file = write_runner_config(box.root() / "config.json", config);
  const auto folder = box.local_app_data() / "Programs/Skarnel/kestrip-desktop";
  auto tree_of = [](const std::string& version) {
    std::map<std::string, std::string> out;
    for (const auto& e : test::desktop_package_entries(version))
      if (e.kind == test::ZipEntry::Kind::file) out[e.name] = e.data;
    return out;
  };
  test::publish_desktop(releases, "1.0");
  ASSERT_TRUE(install_app(config, "kestrip-desktop"));
  const std::string name = test::publish_desktop(releases, "2.0");

  const KillPoint points[] = {
      {"downloading the package", {}, stalled_download(name), kObjects + name},
      {"downloading the signature", {}, slow_signature(name), kObjects + name + ".minisig"},
      // The package is unpacked in the working folder: its program is made runnable there.
      {"unpacking the package", {"write", folder.string(), "Kestrip", "1"}, nullptr, ""},
  };
  int n = 0;
  for (const auto& at : points) {
    SCOPED_TRACE(at.name);
    run_and_kill(releases.backend, {config_file.string(), "--app", "kestrip-desktop"}, at,
                 box.root() / ("held-" + std::to_string(n++)));
    if (HasFatalFailure()) return;
    EXPECT_EQ(test::tree(folder / "app"), tree_of("1.0"));
    EXPECT_EQ(read_app_install_file("kestrip-desktop")->version, "1.0");

    auto again = install_app(config, "kestrip-desktop");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(test::tree(folder / "app"), tree_of("2.0"));
    EXPECT_EQ(left_in(folder, ".new-"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder / "app.old"));
    EXPECT_EQ(left_in(box.root() / "tmp", "kestrip_app_"), std::vector<std::string>{});
    // Back to the old version for the next point.
    test::publish_desktop(releases, "1.0");
    releases.backend.remove(name);
    ASSERT_TRUE(install_app(config, "kestrip-desktop"));
    test::publish_desktop(releases, "2.0");
  }
}

TEST(KilledSelfUpdate, LeavesARunnableProgramAtItsPathAndTheNextUpdateGoesThrough) {
  test::Sandbox box;
  test::PluginReleases releases;
  auto config = releases.config();
  const auto config_file = write_runner_config(box.root() / "config.json", config);
  const auto folder = box.root() / "Programs" / "Skarnel Hub";
  const auto exe = folder / "skarnel-hub";
  // Large enough for the download to stall part-way.
  const std::string old_build = "#!/bin/sh\nexit 0\n", new_build = "#!/bin/sh\nexit 0\n#" + std::string(65536, 'x');
  const std::string name = "SkarnelHub_v2.1.8_linux64";
  releases.backend.put(name, new_build);
  releases.backend.put(name + ".minisig", releases.key.sign(new_build, name));
  const std::string url = releases.backend.public_url(name);

  const KillPoint points[] = {
      {"downloading the build", {}, stalled_download(name), kObjects + name},
      {"downloading the signature", {}, slow_signature(name), kObjects + name + ".minisig"},
      {"exchanging the programs", {"rename", folder.string(), "skarnel-hub", "1"}, nullptr, ""},
      {"moving the old build aside", {"rename", folder.string(), "skarnel-hub", "3"}, nullptr, ""},
  };
  int n = 0;
  for (const auto& at : points) {
    SCOPED_TRACE(at.name);
    (void)fs::remove_all(folder);
    test::write_text(exe, old_build);
    ASSERT_TRUE(fs::make_executable(exe));
    run_and_kill(releases.backend, {config_file.string(), "--self-update", url, exe.string()}, at,
                 box.root() / ("held-" + std::to_string(n++)));
    if (HasFatalFailure()) return;
    EXPECT_TRUE(runnable(exe));
    const std::string now = test::read_text(exe);
    EXPECT_TRUE(now == old_build || now == new_build) << now;

    platform::set_executable_path_for_testing(exe);
    SelfUpdateOptions options;
    options.end_process = [] {};
    auto again = self_update(config, nullptr, url, false, options);
    platform::set_executable_path_for_testing(std::nullopt);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(test::read_text(exe), new_build);
    EXPECT_TRUE(runnable(exe));
    EXPECT_FALSE(fs::exists(new_executable_path(exe)));
  }
}

// What writes of records that a kill ended leave in keys that may never be written again: a
// temporary of a values file, or a key folder with nothing in it.
std::vector<std::string> record_leftovers() {
  std::vector<std::string> out;
  const auto installs = registry::hive_root(registry::Hive::local_machine) / "Software/Skarnel/Kestrip/Installs";
  for (const auto& key : left_in(installs, "")) {
    auto inside = fs::list_dir(installs / key);
    if (!inside) continue;
    if (inside->empty()) out.push_back(key + " (empty)");
    for (const auto& name : *inside)
      if (name.starts_with(".values.json.tmp-")) out.push_back(key + "/" + name);
  }
  return out;
}

TEST(KilledTemplateJob, TheNextJobPlacesTheProjectAndSweepsTheUnpackedRest) {
  test::Sandbox box;
  test::PluginReleases releases;
  auto config = releases.config();
  config.template_host = "127.0.0.1";
  const auto config_file = write_runner_config(box.root() / "config.json", config);
  // The project carries a Kestrip copy that the job updates to the published build.
  const std::string bytes = test::template_zip({.plugin_version = "1.2.0"});
  releases.publish("1.5.0", "5.4");
  test::write_text(box.root() / "catalogs" / "packs" / "forest.zip", bytes);
  test::write_text(box.root() / "catalogs" / "catalog.json",
                   R"({"templates": [{"id": "forest", "file": "packs/forest.zip", "sha256": ")" +
                       test::sha256_hex(bytes) + R"("}]})");
  box.env().set("KESTRIP_HUB_CATALOG", (box.root() / "catalogs" / "catalog.json").string());
  const auto parent = box.root() / "Projects";
  const auto downloads = parent / ".kestrip-hub-downloads";
  const auto placed_plugin = parent / "Placed" / "Plugins" / "Kestrip";
  const auto again_plugin = parent / "Again" / "Plugins" / "Kestrip";
  releases.backend.route({{"path", "/functions/v1/skarnel-package"}, {"status", 503}, {"body", ""}});
  account::TemplateJobOptions options;
  options.list_limit = 5s;
  options.install.release_list_limit = 5s;

  // What a job that nothing stopped leaves in the project.
  auto whole =
      account::run_template_download(nullptr, config, "forest", (box.root() / "Whole").string(), "Placed", options);
  ASSERT_TRUE(whole) << whole.error();
  const Tree whole_project = test::tree(box.root() / "Whole" / "Placed");
  ASSERT_EQ(test::tree(box.root() / "Whole" / "Placed" / "Plugins" / "Kestrip"), test::build_tree("1.5.0"));

  auto records_of = [](const stdfs::path& plugin) {
    int n = 0;
    for (const auto& r : read_install_records())
      if (r.plugin_dir == plugin.string()) ++n;
    return n;
  };
  const auto programdata = box.root() / "programdata";
  // The update's record names the copy in the working folder; the project's names its final folder.
  const std::string update_key = record_key_name(downloads.string() + "/.extract-");
  const std::string project_key = record_key_name(placed_plugin.string());
  struct Point {
    KillPoint at;
    bool placed = false;      // the project stands at its name afterwards
    bool leaves_key = false;  // a record key is left that no write may ever come to again
  };
  // Held at the operation, or right after it has gone through.
  auto at = [](const char* name, std::vector<std::string> hold) { return KillPoint{name, std::move(hold)}; };
  auto past = [](const char* name, std::vector<std::string> hold) {
    return KillPoint{name, std::move(hold), nullptr, "", true};
  };
  const std::string pd = programdata.string(), dl = downloads.string(), pa = parent.string();
  const Point points[] = {
      // After the unpack, while the unpacked files are looked through.
      {at("unpacking the package", {"stat", dl, "Forest.uproject", "1"})},
      {at("making the plugin update's working folder", {"create_dir", pa, ".kestrip-update-", "1"})},
      {at("exchanging the plugin folders", {"rename", pa, "Kestrip", "1"})},
      {at("deleting the plugin update's working folder", {"remove", pa, ".kestrip-update-", "1"})},
      {past("with the update's record key made", {"create_dir", pd, update_key, "1"}), false, true},
      {past("with the update's record written aside", {"write", pd, ".values.json.tmp-", "1"}), false, true},
      // The update recorded the copy in the working folder and is about to forget that record.
      {at("forgetting the update's record", {"remove", pd, "", "1"})},
      {at("noting the project's record", {"write", dl, ".placing-", "1"})},
      {past("with the project's record key made", {"create_dir", pd, project_key, "1"}), false, true},
      {past("with the project's record written aside", {"write", pd, ".values.json.tmp-", "2"}), false, true},
      // A rename passes both paths: the fourth is the project's values file itself.
      {past("with the project's record in place", {"rename", pd, ".values.json", "4"})},
      {at("placing the project", {"rename", pa, "Placed", "1"})},
      {past("with the project in place", {"rename", pa, "Placed", "1"}), true},
      {at("ending the note of the project's record", {"remove", dl, ".placing-", "1"}), true},
  };

  int n = 0;
  for (const auto& point : points) {
    const KillPoint& at = point.at;
    SCOPED_TRACE(at.name);
    (void)fs::remove_all(parent);
    (void)registry::delete_tree(registry::Hive::local_machine, kInstallsKey);
    run_and_kill(releases.backend, {config_file.string(), "--template", "forest", parent.string(), "Placed"}, at,
                 box.root() / ("held-" + std::to_string(n++)));
    if (HasFatalFailure()) return;
    ASSERT_EQ(fs::exists(parent / "Placed"), point.placed);
    if (point.placed) {
      EXPECT_EQ(test::tree(parent / "Placed"), whole_project) << "the placed project is whole";
      EXPECT_EQ(records_of(placed_plugin), 1) << "the placed copy has its record";
    } else {
      EXPECT_EQ(left_in(downloads, ".extract-").size(), 1u) << "the killed job's unpacked files";
    }
    if (point.leaves_key) EXPECT_NE(record_leftovers(), std::vector<std::string>{}) << "the kill left a record key";

    // A job into another name sweeps what the killed one left, and forgets the record that it
    // wrote for a project it never placed.
    releases.backend.route({{"path", "/functions/v1/skarnel-package"}, {"status", 503}, {"body", ""}});
    auto other = account::run_template_download(nullptr, config, "forest", parent.string(), "Again", options);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(test::tree(parent / "Again"), whole_project);
    EXPECT_EQ(left_in(downloads, ".extract-"), std::vector<std::string>{});
    EXPECT_EQ(left_in(downloads, ".placing-"), std::vector<std::string>{});
    EXPECT_EQ(record_leftovers(), std::vector<std::string>{});
    for (const auto& r : read_install_records())
      EXPECT_FALSE(r.plugin_dir.starts_with(downloads.string())) << r.plugin_dir;
    EXPECT_EQ(records_of(placed_plugin), point.placed ? 1 : 0);
    EXPECT_EQ(records_of(again_plugin), 1);
    // The projects' list shows Kestrip in the placed project, and nothing for one that never came.
    int listed = 0;
    for (const auto& row : list_project_rows(config, 5s)) {
      if (row.path != placed_plugin.string()) continue;
      ++listed;
      EXPECT_EQ(row.installed, "1.5.0");
    }
    EXPECT_EQ(listed, point.placed ? 1 : 0);
    if (point.placed) continue;

    releases.backend.route({{"path", "/functions/v1/skarnel-package"}, {"status", 503}, {"body", ""}});
    auto again = account::run_template_download(nullptr, config, "forest", parent.string(), "Placed", options);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(test::tree(parent / "Placed"), whole_project) << "only the project as a whole job leaves it";
    EXPECT_EQ(left_in(downloads, ".extract-"), std::vector<std::string>{});
    EXPECT_EQ(records_of(placed_plugin), 1) << "one record of the placed copy";
  }
}

const char* op_name(fs::Op op) {
  switch (op) {
    case fs::Op::read:
      return "read";
    case fs::Op::write:
      return "write";
    case fs::Op::rename:
      return "rename";
    case fs::Op::create_dir:
      return "create_dir";
    case fs::Op::remove:
      return "remove";
    case fs::Op::stat:
      return "stat";
  }
  return "";
}

// Killed before any one of its file operations (each file that a deletion takes counts), an
// uninstall leaves the plugin whole at its place with its record, or gone from there; the next
// uninstall answers "removed" and leaves nothing of the killed one, its working folder included.
TEST(KilledUninstall, LeavesThePluginWholeWithItsRecordOrGone) {
  test::Sandbox box;
  test::PluginReleases releases;
  const auto config_file = write_runner_config(box.root() / "config.json", releases.config());
  const auto project = box.root() / "Shooter";
  const auto plugin = project / "Plugins" / "Kestrip";
  test::make_project(project, "Shooter", "5.4");
  const auto record = std::string(kInstallsKey) + "\\" + record_key_name(plugin.string());
  const auto record_folder = registry::hive_root(registry::Hive::local_machine) / "Software/Skarnel/Kestrip/Installs" /
                             record_key_name(plugin.string());
  const Values whole_record = {{"PluginDir", plugin.string()}, {"UEVersion", "5.4"}, {"Version", "1.0"}};
  const Tree whole = test::build_tree("1.0");
  auto put_plugin = [&] {
    test::put_plugin(plugin, "1.0");
    write_install_record(plugin.string(), "5.4", "1.0");
  };
  auto recorded = [&] { return registry::string_values(registry::Hive::local_machine, record).value_or(Values{}); };

  // Every file operation of an uninstall that nothing stops, in order, as the runner makes them.
  std::vector<std::pair<fs::Op, stdfs::path>> ops;
  put_plugin();
  const int seen =
      fs::add_fault({.ops = ~0u, .under = box.root(), .error = 0, .hook = [&](fs::Op op, const stdfs::path& p) {
                       ops.emplace_back(op, p);
                     }});
  auto whole_run = uninstall_install(plugin.string());
  fs::remove_fault(seen);
  ASSERT_TRUE(whole_run) << whole_run.error();
  ASSERT_FALSE(fs::exists(plugin));

  std::map<fs::Op, int> nth;
  for (size_t k = 0; k < ops.size(); ++k) {
    const auto& [op, path] = ops[k];
    const std::string point = std::string(op_name(op)) + " " + path.string();
    SCOPED_TRACE(point);
    put_plugin();
    const KillPoint at{point.c_str(), {op_name(op), box.root().string(), "", std::to_string(++nth[op])}, nullptr, ""};
    run_and_kill(releases.backend, {config_file.string(), "--uninstall", plugin.string()}, at,
                 box.root() / ("held-" + std::to_string(k)));
    if (HasFatalFailure()) return;
    if (fs::exists(plugin)) {
      EXPECT_EQ(test::tree(plugin), whole);
      EXPECT_EQ(recorded(), whole_record);
    }

    auto again = uninstall_install(plugin.string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "removed");
    EXPECT_FALSE(fs::exists(plugin));
    EXPECT_EQ(recorded(), Values{});
    EXPECT_FALSE(fs::exists(record_folder));
    EXPECT_EQ(left_in(project, ".kestrip-"), std::vector<std::string>{});
    EXPECT_EQ(left_in(project / "Plugins", ".skarnel-hub-write-test-"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace hub::installs
