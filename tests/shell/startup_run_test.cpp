/*
 * Runs the whole start-up sequence against a builder that logs each call instead of creating a
 * shell, and checks the order of the steps, the exit codes and the cleanup after an update.
 * Sleeping and ending the process are passed in as functions, so pauses are only recorded and run
 * returns to the test. Builder calls and pauses go into one log, which makes their relative order
 * visible. The cleanup runs on its own thread, so the records it writes are guarded by mutexes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "context/app_context.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "shell/app_builder.h"
#include "shell/dispatch.h"
#include "shell/startup.h"
#include "support/fake_app.h"
#include "support/harness.h"
#include "support/temp_root.h"

namespace hub::shell {
namespace {

// Polls a condition that another thread will make true: up to 200 tries 25 ms apart, about five
// seconds, and then one last try. The callable runs on the calling thread and may be called many
// times.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 200; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return f();
}

// Records what start-up hands to the shell, in order, and builds as told.
class RecordingBuilder final : public AppBuilder {
 public:
  void add_single_instance(SecondStartHandler h) override {
    log("single_instance");
    on_second = std::move(h);
  }
  void add_opener() override { log("opener"); }
  void add_notifications() override { log("notifications"); }
  void set_setup(SetupStep s) override {
    log("setup");
    setup = std::move(s);
  }
  // Only the address is kept. The services belong to the start-up code, so the pointer may be used
  // while run is still active, as ended_with does, but not after it.
  void set_command_handler(command::Services& s) override {
    log("commands");
    services = &s;
  }
  // The outcomes are tried in a fixed order: a build error wins over a hand-over, and the setup
  // step runs only when neither is set. The label and identifier are noted first, so they are
  // there in all cases.
  Result<Built> build(context::AppContext ctx) override {
    log("build");
    window_label = ctx.windows.at(0).label;
    identifier = ctx.identity.identifier;
    if (build_error) return fail(*build_error);
    if (hand_over) return Built::handed_over;
    if (setup) HUB_TRY_VOID(setup(app_handle));
    return Built::running;
  }
  int run() override {
    log("run");
    return exit_code;
  }
  platform::App& app() override { return app_handle; }
  platform::Dialogs& dialogs() override { return no_dialogs; }

  // The cleanup thread reaches this through the recorded sleep while the main thread is logging
  // too, hence the lock.
  void log(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  SecondStartHandler on_second;
  SetupStep setup;
  command::Services* services = nullptr;
  std::optional<std::string> build_error;
  bool hand_over = false;
  int exit_code = 0;
  std::string window_label, identifier;
  test::RecordingApp app_handle;
  platform::NoDialogs no_dialogs;
};

struct RunFixture : ::testing::Test {
  test::Sandbox box;
  RecordingBuilder builder;
  std::mutex sleeps_mutex;
  std::vector<std::chrono::milliseconds> sleeps;

  // Both functions capture the fixture, so it has to outlive any thread that start-up leaves
  // running. Pauses are logged in the fixture's own builder, even when a test passes another
  // builder to run.
  StartupInputs inputs(std::vector<std::string> args) {
    StartupInputs in;
    in.args = std::move(args);
    in.config = test::test_config();
    // Returns at once, so neither the three-second wait nor the retry pauses cost the tests any
    // time.
    in.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(sleeps_mutex);
      sleeps.push_back(d);
      builder.log("sleep " + std::to_string(d.count()));
    };
    in.end_process = [this](int code) { ended_with(code); };
    return in;
  }
  void SetUp() override { platform::set_executable_path_for_testing(box.root() / "skarnel-hub"); }

  // The process's end as start-up asks for it: the services must still answer a command then.
  void ended_with(int code) {
    builder.log("end " + std::to_string(code));
    ASSERT_NE(builder.services, nullptr);
    // Copied now because the services are reachable only during this call; the test compares the
    // pointer after run has returned.
    services_app = builder.services->app;
    std::optional<command::Answer> answer;
    std::mutex m;
    std::condition_variable cv;
    // The answer may arrive on another thread, so it is stored under the mutex and awaited below
    // with a time limit.
    handle_page_call(
        "list_projects", json::Value::object(),
        [&](command::Answer a) {
          std::lock_guard lock(m);
          answer = std::move(a);
          cv.notify_all();
        },
        *builder.services);
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }));
    // The first check asks whether an answer came at all, the second whether it was a success and
    // not an error.
    services_answered = answer.has_value() && answer->has_value();
  }
  bool services_answered = false;
  platform::App* services_app = nullptr;
};

TEST_F(RunFixture, HandsThePlugInsToTheShellInOrderAndRunsTheLoop) {
  builder.exit_code = 0;
  EXPECT_EQ(run(inputs({"/opt/skarnel-hub", "--tray"}), builder), 0);
  // Comparing the complete list also shows that a start without the update switch does not sleep.
  EXPECT_EQ(builder.calls, (std::vector<std::string>{"single_instance", "opener", "notifications", "setup", "commands",
                                                     "build", "run", "end 0"}));
  EXPECT_EQ(builder.window_label, "main");
  EXPECT_EQ(builder.identifier, "dev.skarnel.hub");
  EXPECT_EQ(services_app, &builder.app_handle) << "commands reach the shell's handle";
  // The setup step got the program's own arguments: "--tray" hid the window.
  EXPECT_FALSE(builder.app_handle.main_window.visible);
  ASSERT_NE(builder.app_handle.tray(), nullptr);
  // The second-start handler is the one of the setup step.
  builder.app_handle.main_window.clear_actions();
  // Plays a later start without --tray, for which the window that the first start hid must come
  // forward again.
  builder.on_second(builder.app_handle, {{"/opt/skarnel-hub"}, "/home/u"});
  EXPECT_EQ(builder.app_handle.main_window.actions(), (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST_F(RunFixture, ExitCodes) {
  builder.exit_code = 7;
  EXPECT_EQ(run(inputs({"hub"}), builder), 7) << "the event loop's code";
  // The process ends right after the loop, while the task runtime and the services still stand.
  EXPECT_EQ(builder.calls.back(), "end 7");
  EXPECT_TRUE(services_answered);

  RecordingBuilder handed;
  handed.hand_over = true;
  EXPECT_EQ(run(inputs({"hub"}), handed), 0);
  EXPECT_EQ(handed.calls.back(), "build") << "a handed-over start never runs the loop";

  RecordingBuilder broken;
  broken.build_error = "the tray menu could not be made";
  // Capturing has to begin before the run; GetCapturedStderr then ends it and returns the text.
  testing::internal::CaptureStderr();
  // A failed build gives 101 and one line on stderr that contains the builder's message.
  EXPECT_EQ(run(inputs({"hub"}), broken), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error while running Skarnel Hub: the tray menu could not be made\n");
}

TEST_F(RunFixture, AfterAnUpdateItWaitsBeforeTheShellAndRetriesTheCleanup) {
  const auto old = box.root() / "skarnel-hub.old";
  test::write_text(old, "previous build");
  // The first two attempts to remove the file fail as busy and the third succeeds, so exactly two
  // retry pauses are expected below.
  platform::fs::add_fault(
      {.ops = static_cast<unsigned>(platform::fs::Op::remove), .under = old, .error = EBUSY, .remaining = 2});
  EXPECT_EQ(run(inputs({"hub", "--updated-from", "2.1.6"}), builder), 0);
  // The three-second wait comes before anything of the shell.
  auto first_shell_call = std::find(builder.calls.begin(), builder.calls.end(), "single_instance");
  auto wait = std::find(builder.calls.begin(), builder.calls.end(), "sleep 3000");
  ASSERT_NE(wait, builder.calls.end());
  EXPECT_LT(wait, first_shell_call);
  // The cleanup thread retried every 500 ms until the ending copy let go.
  ASSERT_TRUE(eventually([&] { return !platform::fs::exists(old); }));
  // The cleanup thread writes this list, so reading it needs the same mutex. Counting one duration
  // leaves out the three-second wait, which is in the list as well.
  std::lock_guard lock(sleeps_mutex);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kCleanupRetryPause), 2);
  platform::fs::clear_faults();
}

TEST_F(RunFixture, WithoutTheExecutablePathThereIsNoCleanupButStillTheWait) {
  // Without its own path the program cannot work out the name of the old copy, so the file must
  // stay.
  platform::set_executable_path_for_testing(std::nullopt);
  const auto old = box.root() / "skarnel-hub.old";
  test::write_text(old, "previous build");
  // The switch has no version after it here, and that must still trigger the wait.
  EXPECT_EQ(run(inputs({"hub", "--updated-from"}), builder), 0);
  EXPECT_EQ(builder.calls.front(), "sleep 3000");
  // A real pause: that something does not happen cannot be polled for, so a wrongly started
  // cleanup gets time to delete the file before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(platform::fs::exists(old));
}

}  // namespace
}  // namespace hub::shell
