#include "installs/editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "installs/records.h"
#include "installs/unreal.h"
#include "platform/fs.h"
#include "support/harness.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A fixture machine whose engines sit in the user's "Epic Games" folder, with the stand-in editor
// recording how it was started.
struct Machine {
  // The order of these members matters: box refers into machine, and record is built from box.
  test::FixtureMachine machine;
  test::Sandbox& box = machine.box;
  test::EnvGuard env;
  stdfs::path record = box.root() / "editor-args";
  Machine() { env.set("FAKE_EDITOR_RECORD", record.string()); }
  // Without an editor the engine still exists as a version, which lets a test put a file of its
  // own where the program belongs.
  stdfs::path engine(const std::string& name, int major, int minor, bool with_editor = true) {
    auto root = box.home() / "Epic Games" / name;
    test::make_engine(root, major, minor);
    if (with_editor) test::add_editor(root);
    return root;
  }
  // The arguments the stand-in editor was started with; none when it did not start.
  std::optional<std::string> started_with(int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
      if (fs::exists(record)) {
        std::this_thread::sleep_for(20ms);  // let it finish writing
        return test::read_text(record);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

TEST(EditorExe, PrefersUnrealEditorOverUE4Editor) {
  test::TempRoot root;
  auto both = root / "Both", old = root / "Old", none = root / "None";
  test::add_editor(both, "UnrealEditor");
  // The old name is present too, so the result shows a preference and not just the one program
  // found.
  test::add_editor(both, "UE4Editor");
  test::add_editor(old, "UE4Editor");
  ASSERT_TRUE(
      fs::create_directories(none / "Engine" / "Binaries" / "Linux" / "UnrealEditor"));  // a folder is no program
  EXPECT_EQ(editor_exe(both), both / "Engine/Binaries/Linux/UnrealEditor");
  EXPECT_EQ(editor_exe(old), old / "Engine/Binaries/Linux/UE4Editor");
  EXPECT_EQ(editor_exe(none), std::nullopt);
}

TEST(EngineRootForVersion, DiscoveredEnginesFirstThenEngineRecords) {
  Machine m;
  auto e53 = m.engine("UE_5.3", 5, 3);
  EXPECT_EQ(engine_root_for_version("5.3"), e53);
  // An empty version must match no engine, even with one installed.
  EXPECT_EQ(engine_root_for_version(""), std::nullopt);
  EXPECT_EQ(engine_root_for_version("5.7"), std::nullopt);
  // Both records say 5.7, but the first path lies in a project and leads to no engine. The second
  // gives its root as the part before Engine/Plugins, so Moved/UE_5.7 is the answer.
  write_install_record((m.box.root() / "Proj/Plugins/Kestrip").string(), "5.7", "1.0");
  write_install_record((m.box.root() / "Moved/UE_5.7/Engine/Plugins/Marketplace/Kestrip").string(), "5.7", "1.0");
  EXPECT_EQ(engine_root_for_version("5.7"), m.box.root() / "Moved/UE_5.7");
}

TEST(OpenProject, StartsTheEditorOfItsEngineWithTheProjectAsItsOneArgument) {
  Machine m;
  m.engine("UE_5.3", 5, 3);
  auto file = test::make_project(m.box.root() / "Shooter", "Shooter", "5.3");
  test::Harness h;
  auto a = h.call("open_project", R"({"uproject":")" + file.string() + R"("})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->is_null());
  EXPECT_EQ(m.started_with(), file.string() + "\n");
  EXPECT_TRUE(h.opener.opened().empty());
}

TEST(OpenProject, HandsOtherProjectsToTheDefaultHandler) {
  Machine m;
  // Neither project has an engine to start: one names a custom build in braces, the other a
  // version that this machine lacks.
  auto custom = test::make_project(m.box.root() / "Custom", "Custom", "{3F2504E0-4F89}");
  auto unknown = test::make_project(m.box.root() / "Unknown", "Unknown", "5.9");
  test::Harness h;
  ASSERT_TRUE(h.call("open_project", R"({"uproject":")" + custom.string() + R"("})"));
  ASSERT_TRUE(h.call("open_project", R"({"uproject":")" + unknown.string() + R"("})"));
  EXPECT_EQ(h.opener.opened(), (std::vector<std::string>{platform::file_uri(custom), platform::file_uri(unknown)}));
  // From here the opener reports this error, which has to appear inside the message along with the
  // version from the project file.
  h.opener.fail_with = "No application is registered";
  auto failed = h.call("open_project", R"({"uproject":")" + unknown.string() + R"("})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Could not open the project (No application is registered). Is Unreal Engine 5.9 installed?");
  // About 300 ms of waiting is enough to notice an editor started by mistake.
  EXPECT_FALSE(m.started_with(30).has_value());
}

TEST(OpenProject, RefusesWhatIsNoProjectFile) {
  Machine m;
  auto folder = m.box.root() / "Game.uproject";
  ASSERT_TRUE(fs::create_directories(folder));
  test::write_text(m.box.root() / "Game.txt", "{}");
  // One path has the right ending but is a folder, one does not exist, and one is a file with
  // another ending.
  for (auto p : {folder, m.box.root() / "Missing.uproject", m.box.root() / "Game.txt"}) {
    // The temporary opener lives until the end of this statement, so the reference stays valid
    // throughout the call.
    auto r = open_project_in_editor(p.string(), *std::make_unique<test::RecordingOpener>());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "That project file is missing.");
  }
}

TEST(OpenInstall, StartsTheEngineEditorWithoutArguments) {
  Machine m;
  // The test creates no plugin folder: the path in the call serves to find the engine around it.
  auto e54 = m.engine("UE_5.4", 5, 4);
  test::Harness h;
  auto a = h.call("open_install",
                  R"({"path":")" + (e54 / "Engine/Plugins/Marketplace/Kestrip").string() + R"(","ue":"5.4"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(m.started_with(), "");
}

TEST(OpenInstall, FallsBackToAnotherEngineOfTheSameVersion) {
  Machine m;
  m.engine("UE_5.4", 5, 4);
  // Named but never created, so the first call has to find the other 5.4 engine by version.
  auto gone = m.box.root() / "Deleted" / "UE_5.4";
  test::Harness h;
  auto a = h.call("open_install",
                  R"({"path":")" + (gone / "Engine/Plugins/Marketplace/Kestrip").string() + R"(","ue":"5.4"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(m.started_with(), "");

  // No 5.3 engine exists to fall back on, so the error names the program expected under the
  // original root.
  auto r = open_install((gone / "Engine/Plugins/Marketplace/Kestrip").string(), "5.3", h.opener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unreal was not found at " + (gone / "Engine/Binaries/Linux/UnrealEditor").string() +
                           ". The engine may have moved or been uninstalled; this Kestrip folder may be left over.");
}

TEST(OpenInstall, OpensTheProjectOfAProjectRow) {
  Machine m;
  m.engine("UE_5.3", 5, 3);
  auto project = m.box.root() / "Shooter";
  auto file = test::make_project(project, "Game", "5.3");
  // The ending is now in capitals and has to be recognised all the same.
  stdfs::rename(file, project / "Game.UPROJECT");
  test::write_text(project / "Notes.txt", "");
  test::Harness h;
  // The row claims 9.9, which no engine here has. The editor still starts, because the project
  // file's own 5.3 decides.
  auto a = h.call("open_install", R"({"path":")" + (project / "Plugins/Kestrip").string() + R"(","ue":"9.9"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(m.started_with(), (project / "Game.UPROJECT").string() + "\n");
}

TEST(OpenInstall, FailsWithItsTexts) {
  Machine m;
  auto empty = m.box.root() / "Empty";
  ASSERT_TRUE(fs::create_directories(empty));
  auto broken = m.engine("UE_5.5", 5, 5, false);
  auto program = broken / "Engine/Binaries/Linux/UnrealEditor";
  // The file is found as the editor but has no execute bit, so the failure comes from starting it,
  // not from looking for it.
  test::write_text(program, "not a program");
  ::chmod(program.c_str(), 0644);
  // The first two paths are refused for their form: a wrong folder name and a relative path. The
  // next two separate an existing project folder without a project file from a folder that is
  // gone.
  struct Case {
    std::string path, text;
  } cases[] = {
      {(m.box.root() / "Proj/Plugins/Other").string(), "Unexpected install path."},
      {"Plugins/Kestrip", "Unexpected install path."},
      {(empty / "Plugins/Kestrip").string(), "No .uproject in that project folder."},
      {(m.box.root() / "Gone/Plugins/Kestrip").string(), "The project folder is missing."},
      {(broken / "Engine/Plugins/Marketplace/Kestrip").string(),
       "Could not start Unreal (Permission denied (os error 13))"},
  };
  test::RecordingOpener opener;
  for (const auto& c : cases) {
    auto r = open_install(c.path, "5.5", opener);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.text) << c.path;
  }
}

}  // namespace
}  // namespace hub::installs
