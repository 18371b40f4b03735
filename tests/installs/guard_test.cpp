#include "installs/guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/harness.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"
#include "support/virtual_display.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;

// Letter case is ignored and the name has to begin with a known editor name. What follows may
// start with "-" or ".", as in "UnrealEditor-Cmd", but a further letter makes it another program,
// as in "UnrealEditorX".
TEST(EditorNames, TakeTheEditorProgramsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"UnrealEditor", true},
      {"UnrealEditor-Cmd", true},
      {"UE4Editor", true},
      {"UE4Editor-Cmd", true},
      {"unrealeditor", true},
      {"UnrealEditor-Linux-DebugGame", true},
      {"UnrealEditor.bin", true},
      {"UnrealEditorServices", false},
      {"CrashReportClientEditor", false},
      {"UnrealEditorX", false},
      {"UE5Editor", false},
      {"Unreal", false},
      {"", false},
  };
  for (auto [name, want] : cases) EXPECT_EQ(is_unreal_editor_exe(name), want) << name;
}

// A word that is not recognised, even one that differs just in case, counts as an update and gives
// no error.
TEST(GuardAction, ExactWordsOnly) {
  EXPECT_EQ(guard_action("install"), GuardAction::install);
  EXPECT_EQ(guard_action("uninstall"), GuardAction::uninstall);
  EXPECT_EQ(guard_action("update"), GuardAction::update);
  EXPECT_EQ(guard_action("Install"), GuardAction::update);
  EXPECT_EQ(guard_action(""), GuardAction::update);
}

TEST(BlockDialog, TitlesAndLinesForEachKindOfBlocker) {
  test::TempRoot root;
  const std::string e56 = (root / "UE" / "UE_5.6").string();
  const std::string e55 = (root / "UE" / "UE_5.5").string();
  const std::string engine_target = e56 + "/Engine/Plugins/Marketplace/Kestrip";
  // The fields are engine root, version and whether it runs in the background. The unknown ones
  // have an empty root and version, which stands for an editor whose engine could not be told.
  const RunningUnreal ed56{e56, "5.6", false}, bg56{e56, "5.6", true}, unknown{"", "", false}, unknown_bg{"", "", true},
      ed55{e55, "5.5", false};

  // These project files supply the version for targets that are given without one.
  auto project = root / "Proj";
  test::make_project(project, "Game", "5.6");
  test::make_project(root / "Other", "Game", "5.5");
  auto custom = root / "Custom";
  // An engine name in braces is no version, so it cannot be compared with a running editor. The
  // guard then lets any editor block the project.
  test::make_project(custom, "Game", "{4F2A-11}");
  const std::string project_target = (project / "Plugins" / "Kestrip").string();

  struct Case {
    const char* what;
    std::vector<RunningUnreal> running;
    std::vector<command::Target> targets;
    GuardAction action;
    std::optional<std::pair<std::string, std::string>> dialog;  // title, text
  };
  // A target with an empty version takes it from its project: project_target resolves to 5.6 and
  // is blocked by ed56. For the custom build the text says 5.5, the version of the running editor,
  // as the project has none. The lines keep the order of the processes, and equal lines are
  // merged. In the last case bg56 comes first but has no window, so the title comes from the next
  // entry, the unknown editor, and names no version. The uninstall wording leaves out the remark
  // about other engines.
  const Case cases[] = {
      {"nothing runs", {}, {{engine_target, "5.6"}}, GuardAction::update, std::nullopt},
      {"no targets", {ed56}, {}, GuardAction::update, std::nullopt},
      {"editor of that engine",
       {ed56},
       {{engine_target, "5.6"}},
       GuardAction::update,
       std::pair{"Close Unreal Engine 5.6 first", "Unreal Engine 5.6 is open. Close it, then update 5.6."}},
      {"editor of another engine", {ed55}, {{engine_target, "5.6"}}, GuardAction::update, std::nullopt},
      {"project of that version",
       {ed56},
       {{project_target, ""}},
       GuardAction::uninstall,
       std::pair{"Close Unreal Engine 5.6 first", "Unreal Engine 5.6 is open. Close it, then uninstall from 5.6."}},
      {"project of another version",
       {ed56},
       {{(root / "Other/Plugins/Kestrip").string(), "5.5"}},
       GuardAction::update,
       std::nullopt},
      {"custom build project is blocked by every editor",
       {ed55},
       {{(custom / "Plugins/Kestrip").string(), ""}},
       GuardAction::install,
       std::pair{"Close Unreal Engine 5.5 first", "Unreal Engine 5.5 is open. Close it, then install into 5.5."}},
      {"background task only",
       {bg56},
       {{engine_target, "5.6"}},
       GuardAction::install,
       std::pair{"Unreal is busy in the background",
                 "A background Unreal 5.6 task is running (no window). Installing into 5.6 waits until it ends; other "
                 "engines can install now."}},
      {"background update wording",
       {bg56},
       {{engine_target, "5.6"}},
       GuardAction::update,
       std::pair{"Unreal is busy in the background",
                 "A background Unreal 5.6 task is running (no window). Updating 5.6 waits until it ends; other engines "
                 "can update now."}},
      {"background uninstall wording",
       {bg56},
       {{engine_target, "5.6"}},
       GuardAction::uninstall,
       std::pair{"Unreal is busy in the background",
                 "A background Unreal 5.6 task is running (no window). Uninstalling from 5.6 waits until it ends."}},
      {"unknown engine blocks everything",
       {unknown},
       {{engine_target, "5.6"}},
       GuardAction::update,
       std::pair{"Close Unreal Engine first",
                 "An Unreal editor is running and the Hub can't tell which engine it belongs to. Try again when it has "
                 "ended."}},
      {"unknown background task",
       {unknown_bg},
       {{project_target, "5.6"}},
       GuardAction::update,
       std::pair{"Unreal is busy in the background",
                 "A background Unreal task (no window) is running and the Hub can't tell which engine it belongs to. "
                 "Try again when it has ended."}},
      {"two editors of one engine give one line",
       {ed56, ed56},
       {{engine_target, "5.6"}, {project_target, "5.6"}},
       GuardAction::update,
       std::pair{"Close Unreal Engine 5.6 first", "Unreal Engine 5.6 is open. Close it, then update 5.6."}},
      {"title from the first windowed blocker",
       {bg56, unknown, ed56},
       {{engine_target, "5.6"}},
       GuardAction::update,
       std::pair{"Close Unreal Engine first",
                 "A background Unreal 5.6 task is running (no window). Updating 5.6 waits until it ends; other engines "
                 "can update now.\nAn Unreal editor is running and the Hub can't tell which engine it belongs to. Try "
                 "again when it has ended.\nUnreal Engine 5.6 is open. Close it, then update 5.6."}},
  };
  for (const auto& c : cases) {
    auto d = block_dialog(c.running, c.targets, c.action);
    if (!c.dialog) {
      EXPECT_FALSE(d) << c.what;
      continue;
    }
    // Ends the test when there is no dialog, since the lines below read from it.
    ASSERT_TRUE(d) << c.what;
    EXPECT_EQ(d->title, c.dialog->first) << c.what;
    EXPECT_EQ(d->text, c.dialog->second) << c.what;
  }
}

TEST(BlockingProcesses, ComparesEngineRootsInTheirResolvedForm) {
  test::TempRoot root;
  test::make_engine(root / "UE_5.4", 5, 4);
  // Gives ".../UE_5.4//Engine/Plugins/...", the same folder in another spelling. A plain
  // comparison of the text would miss the running editor and let files in use be replaced.
  const std::string spelled = (root / "UE_5.4").string() + "//";
  const RunningUnreal ed{(root / "UE_5.4").string(), "5.4", false};
  // The version is left empty, so the match has to come from the path.
  auto b = blocking_processes({ed}, spelled + "Engine/Plugins/Marketplace/Kestrip", "");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], ed);
}

// Asks again every 10 ms for at least 10 seconds, because a process just started may not be
// recognisable at once. The root is compared as text, so callers pass the same spelling that
// running_unreal() reports.
std::optional<RunningUnreal> find_running(const std::string& engine_root) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& r : running_unreal())
      if (r.engine_root == engine_root) return r;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Ends the editor on every way out of a test, including a failed assertion. Waiting after the kill
// makes sure that the process is gone and reaped before the next search.
struct StartedEditor {
  platform::Child child;
  ~StartedEditor() {
    child.kill();
    (void)child.wait();
  }
};

TEST(RunningUnreal, FindsAnEditorOfTheFixtureEngineWithoutAWindow) {
  test::Sandbox box;
  test::EnvGuard env;
  // Has to happen before the start: the editor inherits the environment, and without a display no
  // window can exist.
  env.unset("DISPLAY");
  auto engine = box.root() / "Epic Games" / "UE_5.4";
  test::make_engine(engine, 5, 4);
  auto program = test::add_editor(engine);
  auto child = platform::spawn({program, {}});
  ASSERT_TRUE(child);
  // Taken over only after the start was checked, as a failed result holds no child to move.
  StartedEditor editor{std::move(*child)};

  auto found = find_running(engine.string());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ue, "5.4");
  EXPECT_TRUE(found->background);  // no window anywhere
  EXPECT_TRUE(unreal_editor_running());

  test::Harness h;
  auto target = (engine / "Engine/Plugins/Marketplace/Kestrip").string();
  // Targets are given here as path and version pairs; the next call uses the object form.
  auto a = h.call("unreal_block", R"({"targets":[[")" + target + R"(","5.4"]],"action":"install"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(json::dump(*a),
            R"({"title":"Unreal is busy in the background","text":"A background Unreal 5.4 task is )"
            R"(running (no window). Installing into 5.4 waits until it ends; other engines can install now."})");
  // The version is the same 5.4 but the engine folder differs, so the running editor does not
  // block it. For engine installs the root decides, not the version.
  auto other = h.call("unreal_block", R"({"targets":[{"path":")" +
                                          (box.root() / "UE_9/Engine/Plugins/Marketplace/Kestrip").string() +
                                          R"(","ue":"5.4"}],"action":"install"})");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->is_null());
}

TEST(RunningUnreal, AnEditorWithAWindowIsNotInTheBackgroundUnlessItIsTheCommandLineOne) {
  test::Sandbox box;
  test::VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb is a test dependency";
  auto engine = box.root() / "UE_5.6";
  test::make_engine(engine, 5, 6);
  test::EnvGuard env;
  // Set before either editor starts, so the command line one opens a window too. It has to count
  // as background because of its name.
  env.set("FAKE_EDITOR_WINDOW", "1");

  for (const char* name : {"UnrealEditor", "UnrealEditor-Cmd"}) {
    // One file per name, so that the first editor's file cannot make the second look ready.
    auto ready = box.root() / (std::string(name) + ".ready");
    env.set("FAKE_EDITOR_READY", ready.string());
    auto child = platform::spawn({test::add_editor(engine, name), {}});
    ASSERT_TRUE(child);
    StartedEditor editor{std::move(*child)};
    // Waits up to about 20 seconds. Searching earlier could find the process before its window
    // exists and report it as background.
    for (int i = 0; i < 2000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    if (!fs::exists(ready)) {
      auto ended = editor.child.try_wait();
      // The exit code tells a crash from a slow start in the failure message; -100 stands in when
      // no exit code is available.
      int code = ended && ended->has_value() ? (*ended)->code : -100;
      FAIL() << name << " did not get ready (exit code " << code << ", -100 while it still runs)";
    }

    bool cmd = std::string(name).ends_with("Cmd");
    // Both passes use one engine folder. The previous editor was ended when its pass went out of
    // scope, so this finds the current one.
    auto found = find_running(engine.string());
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->background, cmd) << name;
    auto d = block_dialog({*found}, {{(engine / "Engine/Plugins/Marketplace/Kestrip").string(), "5.6"}},
                          GuardAction::update);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title, cmd ? "Unreal is busy in the background" : "Close Unreal Engine 5.6 first") << name;
  }
}

TEST(UnrealBlock, ReadsTargetsAsObjectsOrPairsOnly) {
  test::Sandbox box;
  test::Harness h;
  // No editor runs from this folder, so targets that are read correctly give null and a real error
  // stands out.
  const std::string t = (box.root() / "UE_7.1/Engine/Plugins/Marketplace/Kestrip").string();
  // An empty list, a pair and an object are accepted, and so is an object with an empty "ue".
  for (const std::string& targets :
       std::vector<std::string>{"[]", "[[\"" + t + "\",\"7.1\"]]", "[{\"path\":\"" + t + "\",\"ue\":\"\"}]"}) {
    auto a = h.call("unreal_block", R"({"targets":)" + targets + R"(,"action":"update"})");
    ASSERT_TRUE(a) << targets << ": " << a.error();
    EXPECT_TRUE(a->is_null()) << targets;
  }
  // Leaving "ue" out is an error, unlike giving it empty, and so is a pair with one item. A
  // missing action fails too, whereas guard_action() takes an unknown word as an update.
  EXPECT_FALSE(h.call("unreal_block", R"({"targets":[{"path":")" + t + R"("}],"action":"update"})"));
  EXPECT_FALSE(h.call("unreal_block", R"({"targets":[["only one"]],"action":"update"})"));
  EXPECT_FALSE(h.call("unreal_block", R"({"targets":[]})"));
}

}  // namespace
}  // namespace hub::installs
