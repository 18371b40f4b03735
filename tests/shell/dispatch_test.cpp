#include "shell/dispatch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "account/signin.h"
#include "command/tasks.h"
#include "hubdata/settings.h"
#include "installs/records.h"
#include "support/browser_client.h"
#include "support/harness.h"
#include "support/temp_root.h"

namespace hub::shell {
namespace {

using command::Answer;
using command::Services;
using command::TaskRuntime;

// What the table guarantees the page rather than a copy of it: every name reaches its own command
// (none is shadowed by another of the same name, no argument is read twice), and each of the 37
// runs as its row says: the twelve inline ones answer on the caller's thread before the call
// returns, every other one answers from a task's worker and never on the caller's thread.
TEST(CommandTable, HoldsTheThirtySevenCommandsTwelveInline) {
  test::Sandbox box;
  test::Harness h;
  // The sign-in waits for a browser that never comes: briefly, on ports of the test's own.
  account::SignInTiming quick{.first_port = test::free_port_range(), .limit = std::chrono::milliseconds(50)};
  account::set_sign_in_timing_for_testing(quick);
  struct Seen {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::thread::id> on;
    bool before_return = false;
  };
  std::set<std::string_view> names;
  int inline_calls = 0;
  for (const auto& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << "twice in the table: " << c.name;
    EXPECT_EQ(find_command(c.name), &c) << c.name;
    std::set<std::string> args;
    for (const auto& a : c.args) EXPECT_TRUE(args.insert(std::string(a.key)).second) << c.name << " " << a.key;

    auto seen = std::make_shared<Seen>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    Request request{std::string(c.name), json::Value::object(), command::Responder([seen, returned](Answer) {
                      std::lock_guard lock(seen->m);
                      seen->on = std::this_thread::get_id();
                      seen->before_return = !*returned;
                      seen->cv.notify_all();
                    })};
    ASSERT_TRUE(dispatch_command(std::move(request), h.services)) << c.name;
    *returned = true;
    std::unique_lock lock(seen->m);
    ASSERT_TRUE(seen->cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen->on.has_value(); }))
        << c.name << " was never answered";
    if (c.runs == Runs::inline_call) {
      ++inline_calls;
      EXPECT_EQ(*seen->on, std::this_thread::get_id()) << c.name;
      EXPECT_TRUE(seen->before_return) << c.name << " answered after the call returned";
    } else {
      EXPECT_NE(*seen->on, std::this_thread::get_id()) << c.name << " ran on the caller's thread";
    }
  }
  account::set_sign_in_timing_for_testing(std::nullopt);
  EXPECT_EQ(names.size(), 37u);
  EXPECT_EQ(inline_calls, 12);
}

TEST(Dispatcher, EveryCommandIsAnsweredExactlyOnce) {
  test::Sandbox box;
  test::Harness h;
  // The sign-in waits for a browser that never comes: briefly, on ports of the test's own.
  account::SignInTiming quick{.first_port = test::free_port_range(), .limit = std::chrono::milliseconds(50)};
  account::set_sign_in_timing_for_testing(quick);
  // A command with required arguments is answered here with its argument error, so for those the
  // count covers the refusal and not the work.
  for (const auto& c : command_table()) {
    if (c.name == "open_folder" || c.name == "open_project" || c.name == "open_link" || c.name == "open_video")
      continue;
    (void)h.call(std::string(c.name), "{}");
    EXPECT_EQ(h.answers_of_last_call(), 1) << c.name;
  }
  // The timing is set through a free function and not through the harness, so it has to be taken
  // back for the tests that run later in this process.
  account::set_sign_in_timing_for_testing(std::nullopt);
}

TEST(Dispatcher, NamesMatchExactly) {
  test::Sandbox box;
  test::Harness h;
  // The name is neither trimmed nor folded to one case, and the error repeats it as given:
  // "get_settings " leaves two blanks before "not found".
  for (std::string name : {"Get_Settings", "get_settings ", "", "get_settingsx", "plugin:window|minimize"}) {
    auto a = h.call(name);
    ASSERT_FALSE(a) << name;
    EXPECT_EQ(a.error(), "Command " + name + " not found");
    EXPECT_EQ(h.answers_of_last_call(), 1);
  }
}

TEST(Dispatcher, ArgumentErrorsTable) {
  test::Sandbox box;
  test::Harness h;
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Arguments are checked in the command's own order and the first problem ends the check:
  // {"autoUpdateHub":1} has a value of the wrong type, yet the missing autoUpdateKestrip is what
  // gets reported. A null counts as present with the wrong type, not as missing. A fault inside a
  // list element is reported under the outer key `targets`, without the element's index.
  const Case cases[] = {
      {"finish_setup", R"({"startWithWindows":true,"startMinimized":true})",
       "invalid args `autoUpdate` for command `finish_setup`: command finish_setup missing required key autoUpdate"},
      {"finish_setup", R"({"startWithWindows":null})",
       "invalid args `startWithWindows` for command `finish_setup`: invalid type: null, expected a boolean"},
      {"set_settings",
       R"({"autoUpdateKestrip":true,"autoUpdateHub":true,"startWithWindows":true,"startMinimized":"yes"})",
       "invalid args `startMinimized` for command `set_settings`: invalid type: string \"yes\", expected a boolean"},
      {"set_settings", R"({"autoUpdateHub":1})",
       "invalid args `autoUpdateKestrip` for command `set_settings`: command set_settings missing required key "
       "autoUpdateKestrip"},
      {"update_install", R"({"path":"/x"})",
       "invalid args `ue` for command `update_install`: command update_install missing required key ue"},
      {"open_link", R"({"which":5})",
       "invalid args `which` for command `open_link`: invalid type: integer `5`, expected a string"},
      {"unreal_block", R"({"targets":{"path":"/x"},"action":"update"})",
       "invalid args `targets` for command `unreal_block`: invalid type: map, expected a sequence"},
      {"unreal_block", R"({"targets":[{"path":"/x"}],"action":"update"})",
       "invalid args `targets` for command `unreal_block`: missing field `ue`"},
      {"unreal_block", R"({"targets":[["/x"]],"action":"update"})",
       "invalid args `targets` for command `unreal_block`: invalid length 1, expected struct Target with 2 elements"},
      {"unreal_block", R"({"targets":["/x"],"action":"update"})",
       "invalid args `targets` for command `unreal_block`: invalid type: string \"/x\", expected struct Target"},
      {"unreal_block", R"({"targets":[],"action":null})",
       "invalid args `action` for command `unreal_block`: invalid type: null, expected a string"},
      {"choose_catalog", R"({"clear":"true"})",
       "invalid args `clear` for command `choose_catalog`: invalid type: string \"true\", expected a boolean"},
      {"download_template", R"({"id":"a","name":"b"})",
       "invalid args `parent` for command `download_template`: command download_template missing required key parent"},
  };
  for (const auto& c : cases) {
    auto a = h.call(c.command, c.args);
    ASSERT_FALSE(a) << c.command << " " << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
  // Nothing was saved by the failed settings calls.
  EXPECT_FALSE(std::filesystem::exists(*hubdata::settings_path()));
}

// The system cuts a path at a NUL where the records and answers keep the whole text: forgetting
// ".../Kestrip\u0000x" once dropped the record of ".../Kestrip", which still held the plugin. Every
// path argument with a NUL is refused before anything is read or written.
TEST(Dispatcher, PathArgumentsWithANulAreRefused) {
  test::Sandbox box;
  test::Harness h;
  const auto folder = box.root() / "Game" / "Plugins" / "Kestrip";
  // A real plugin and its record sit at the path in front of the NUL, so a command that let the
  // path be cut there would find something to delete or forget.
  test::write_text(folder / "Kestrip.uplugin", R"({"VersionName":"1.4.2"})");
  installs::write_install_record(folder.string(), "5.4", "1.4.2");
  const std::string nul = json::dump(folder.string() + std::string(1, '\0') + "x");
  struct Case {
    const char* command;
    std::string args;
    const char* key;
  };
  const Case cases[] = {
      {"forget_install", R"({"path":)" + nul + "}", "path"},
      {"uninstall_install", R"({"path":)" + nul + "}", "path"},
      {"update_install", R"({"path":)" + nul + R"(,"ue":"5.4"})", "path"},
      {"replace_old_install", R"({"old":)" + nul + R"(,"ue":"5.4"})", "old"},
      {"open_install", R"({"path":)" + nul + R"(,"ue":"5.4"})", "path"},
      {"open_folder", R"({"path":)" + nul + "}", "path"},
      {"open_project", R"({"uproject":)" + nul + "}", "uproject"},
      {"pick_folder", R"({"start":)" + nul + "}", "start"},
      {"download_template", R"({"id":"t","parent":)" + nul + R"(,"name":"n"})", "parent"},
      {"unreal_block", R"({"targets":[{"path":)" + nul + R"(,"ue":"5.4"}],"action":"update"})", "targets"},
      {"unreal_block", R"({"targets":[[)" + nul + R"(,"5.4"]],"action":"update"})", "targets"},
  };
  for (const auto& c : cases) {
    auto a = h.call(c.command, c.args);
    ASSERT_FALSE(a) << c.command;
    EXPECT_EQ(a.error(), std::string("invalid args `") + c.key + "` for command `" + c.command +
                             "`: a path may not hold a NUL character");
  }
  // The record, the plugin file and the opener together show that the refusal came before any
  // command's work began.
  EXPECT_EQ(installs::read_install_records().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder / "Kestrip.uplugin"));
  EXPECT_TRUE(h.opener.opened().empty());
}

TEST(Dispatcher, TargetsAsObjectsOrPairsAndUnknownKeysIgnored) {
  const CommandSpec* spec = find_command("unreal_block");
  ASSERT_NE(spec, nullptr);
  auto args = read_args(
      *spec, json::parse(R"({"targets":[{"path":"/a","ue":"5.4","x":1},["/b",""]],"action":"x","y":2})").value());
  ASSERT_TRUE(args);
  // The parsed JSON was a temporary that is gone by now, so what read_args returns must own its
  // texts and not point into the document.
  const auto& t = args->targets("targets");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].path, "/a");
  EXPECT_EQ(t[0].ue, "5.4");
  EXPECT_EQ(t[1].path, "/b");
  EXPECT_EQ(args->text("action"), "x");
}

// Runs one task command as a user whose process limit is used up, so that no new thread can
// start; 0 when the call was answered at once and nothing of it stayed queued to run later.
int call_a_task_without_threads() {
  // Runs in the child process of the death test below, since the change of user and the limit
  // can't be undone. The result 2 means that the setup failed, 1 that the call was answered
  // wrongly.
  const context::BuildConfig config = test::test_config();
  test::RecordingOpener opener;
  platform::NoDialogs dialogs;
  TaskRuntime tasks;
  Services services{config, opener, dialogs, tasks};
  // RLIMIT_NPROC counts the threads of a user on Linux, so the thread already running uses up the
  // limit of 1.
  const rlimit this_process_only{1, 1};
  // The order matters: the group goes first, as the right to change it is lost with the user id,
  // and the limit would not hold back a privileged user. It takes a start with the right to change
  // ids.
  if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &this_process_only) != 0) return 2;
  std::vector<std::string> answers;
  // The answer is collected without a lock or a wait: it has to be there when the call returns,
  // and no worker exists that could add one.
  handle_page_call(
      "account_info", json::Value::object(), [&](Answer a) { answers.push_back(a ? "value" : a.error()); }, services);
  const bool answered = answers.size() == 1 && answers[0].starts_with("The command could not be started (");
  return answered && tasks.worker_count() == 0 ? 0 : 1;
}

TEST(DispatcherDeathTest, ATaskWhoseWorkerCannotStartIsAnsweredAtOnce) {
  // In this style the child starts the test binary afresh instead of going on from a fork, so
  // threads left by earlier tests can't disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit hands the result over as the exit code without running static destructors or exit
  // handlers in the restricted child.
  EXPECT_EXIT(std::_Exit(call_a_task_without_threads()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace hub::shell
