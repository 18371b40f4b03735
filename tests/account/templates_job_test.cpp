/*
 * Runs whole template jobs through run_template_download against a test backend and checks the
 * returned result, the progress events and what is left on disk. A test builds a Scene, which
 * signs a user in and sets short limits, then calls serve() to list a package and run() to start
 * the job. EventApp keeps the events the job emits, and its on_event hook lets a test cancel at a
 * chosen moment. Faults added to the file layer stand in for a full disk or a refused folder. The
 * job slot behind template_job() is shared by the whole process, so it must be free again when a
 * test ends.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "account/state.h"
#include "account/templates.h"
#include "account/token_store.h"
#include "hubdata/settings.h"
#include "installs/records.h"
#include "platform/app.h"
#include "platform/fs.h"
#include "support/plugin_fixture.h"
#include "support/temp_root.h"
#include "support/template_fixture.h"
#include "support/tokens.h"

namespace hub::account {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;

// Records the job's events; a test may act on one as it is sent (a cancel at a phase).
class EventApp final : public platform::App {
 public:
  // The window, icon, tray and notification calls are stubs: these tests look at the emitted
  // events and not at the desktop side.
  platform::Window* window(std::string_view) override { return nullptr; }
  std::optional<platform::RgbaImage> default_window_icon() override { return std::nullopt; }
  std::optional<platform::RgbaImage> program_icon(std::uint32_t) override { return std::nullopt; }
  Status add_tray_icon(platform::TrayIconSpec) override { return {}; }
  platform::TrayIcon* tray_by_id(std::string_view) override { return nullptr; }
  void exit(int) override {}
  Status notify(const std::string&, const std::string&) override { return {}; }
  void emit(const std::string& event, const json::Value& payload) override {
    {
      // The lock covers the append and is released before on_event runs. A handler may therefore
      // call payloads() or phases(); with the lock still held, that would lock the same std::mutex
      // twice on one thread.
      std::lock_guard lock(m_mutex);
      m_events.emplace_back(event, payload);
    }
    // By now the event is stored, so a handler that looks at phases() already sees the one it was
    // called for.
    if (on_event) on_event(payload);
  }
  // Returns copies made under the lock, so a caller can walk them while further events arrive. The
  // check on the name means that a test reading payloads() or phases() also fails when an event
  // went out under another name.
  std::vector<json::Value> payloads() const {
    std::lock_guard lock(m_mutex);
    std::vector<json::Value> out;
    for (const auto& [name, p] : m_events) {
      EXPECT_EQ(name, "template-progress");
      out.push_back(p);
    }
    return out;
  }
  // The phases in order, each run of "downloading" folded into one.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : payloads()) {
      std::string phase = p["phase"];
      // Drops a phase just when it is "downloading" straight after "downloading". The run
      // downloading, downloading, verifying becomes downloading, verifying, while a "failed" sent
      // twice stays twice and breaks the comparison.
      if (out.empty() || out.back() != phase || phase != "downloading") out.push_back(phase);
    }
    return out;
  }
  // Runs inside emit() on the emitting thread, so a cancel requested here is set before emit()
  // returns to the job. The mutex does not guard this member: assign it between runs, not during
  // one.
  std::function<void(const json::Value&)> on_event;

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, json::Value>> m_events;
};

// The course of a job that fetches its package. A job that finds the package already on disk goes
// from "resolving" straight to "verifying".
const std::vector<std::string> kServerPhases = {"resolving",  "downloading", "verifying",
                                                "extracting", "kestrip",     "done"};

// Later members are built from earlier ones: config from releases, parent from box, downloads from
// parent. Members are initialized in the order they are declared, so that order has to stay.
struct Scene {
  test::Sandbox box;
  test::PluginReleases releases;
  context::BuildConfig config = releases.config();
  EventApp app;
  TemplateJobOptions options;
  std::filesystem::path parent = box.root() / "Projects";
  std::filesystem::path downloads = parent / ".kestrip-hub-downloads";
  json::Value listing = json::Value::array();

  Scene() {
    // The link's host is checked against this domain, and the backend hands out its packages from
    // 127.0.0.1. With another value here the served links would be refused before a download
    // starts.
    config.template_host = "127.0.0.1";
    // Limits of a few seconds keep a stalled request from holding up the test run.
    options.list_limit = 5s;
    options.link_limit = 5s;
    options.fetch.connect_limit = 2s;
    options.fetch.read_limit = 1s;
    options.fetch.retry_pause = 10ms;
    options.install.download.connect_limit = 2s;
    options.install.download.low_speed_time = 1s;
    options.install.release_list_limit = 5s;
    // The link request needs a token, so the user is signed in from the start. Tests of the
    // signed-out case delete the Kestrip folder under local_app_data() afterwards.
    EXPECT_TRUE(store_sign_in(test::access_token_for("user-1"), "refresh-1"));
  }
  // Lists the template and serves its package through the template function.
  std::string serve(const std::string& id, const std::string& bytes, json::Value link = json::Value::object()) {
    // The listing grows with the calls and is sent whole, so a second template served in one test
    // does not push out the first.
    listing.push_back({{"id", id}, {"title", "Template " + id}, {"engine", "5.4"}});
    releases.backend.control({{"op", "template_list"}, {"list", listing}});
    releases.backend.put(id + ".zip", bytes, "template-store");
    json::Value entry = {{"op", "template"}, {"id", id}, {"name", id + ".zip"}};
    // Fields in link are merged over the defaults and win on the same key. This is how a test
    // marks a template as unpublished or makes the answer carry a checksum that does not fit the
    // package.
    entry.update(link);
    releases.backend.control(entry);
    return bytes;
  }
  // The default name places the project at parent / "My Forest", the path many of the tests look
  // at.
  Result<DownloadResult> run(const std::string& id, const std::string& name = "My Forest") {
    return run_template_download(&app, config, id, parent.string(), name, options);
  }
  // Gives one entry per package request, holding its Range header. An empty vector means that no
  // package bytes were asked for, and the last entry shows where a continued download started.
  std::vector<std::string> store_gets() {
    std::vector<std::string> out;
    for (const auto& r : releases.backend.requests())
      if (r.target.starts_with("/store/")) out.push_back(r.header("Range").value_or(""));
    return out;
  }
  // A folder that cannot be listed gives the same empty result as an empty one, so this alone does
  // not prove that a folder exists. Expected lists are written in byte order, where "My Forest"
  // comes before "keep.txt".
  std::vector<std::string> names(const std::filesystem::path& dir) {
    return fs::list_dir(dir).value_or(std::vector<std::string>{});
  }
};

TEST(TemplateJob, AServerTemplateBecomesAReadyProject) {
  Scene s;
  test::write_text(s.parent / "keep.txt", "mine");
  // The package ships plugin 1.2.0 while 1.5.0 is published for the template's engine, 5.4, so
  // this run goes through the plugin update as well.
  s.serve("forest", test::template_zip({.plugin_version = "1.2.0"}));
  s.releases.publish("1.5.0", "5.4");
  template_job().request_cancel();  // asked while no job ran: the next job clears it
  // The name is cleaned before it becomes a folder: the outer spaces and the "!" go, which leaves
  // "My Forest".
  auto r = s.run("forest", "  My Forest!  ");
  ASSERT_TRUE(r) << r.error();
  const auto target = s.parent / "My Forest";
  // Comparing dumped text pins the field names and the types along with the values.
  EXPECT_EQ(json::dump(to_json(*r)),
            json::dump({{"uproject", (target / "Forest.uproject").string()},
                        {"project_dir", target.string()},
                        {"engine", "5.4"},
                        {"kestrip_note",
                         "Developer-only Kestrip settings in the project config were switched off. Kestrip in this "
                         "project was updated to 1.5.0 (the latest build for UE 5.4)."}}));
  // The developer switch reads False, while bOther and the \r\n line ends must come through the
  // rewrite.
  EXPECT_EQ(test::read_text(target / "Config/DefaultOrmandel.ini"),
            "[/Script/Ormandel.Settings]\r\nbDevPowerMode=False\r\nbOther=True\r\n");
  // The whole tree is compared, so a file of 1.2.0 left among those of 1.5.0 would show up here.
  EXPECT_EQ(test::tree(target / "Plugins/Kestrip"), test::build_tree("1.5.0"));
  // The record must hold the plugin's final path and not the working folder in which the project
  // was unpacked.
  EXPECT_EQ(installs::read_install_records(),
            (std::vector<installs::InstallRecord>{{(target / "Plugins/Kestrip").string(), "5.4"}}));
  EXPECT_EQ(s.app.phases(), kServerPhases);
  auto events = s.app.payloads();
  EXPECT_EQ(json::dump(events.front()), R"({"id":"forest","phase":"resolving","received":0,"total":0,"message":""})");
  EXPECT_EQ(events.back()["phase"], "done");
  // The download folder goes with its package; the parent keeps what it had and remembers the job.
  EXPECT_EQ(s.names(s.parent), (std::vector<std::string>{"My Forest", "keep.txt"}));
  EXPECT_EQ(hubdata::load_settings().projects_dir, s.parent.string());
  EXPECT_EQ(current_template_job(), "");
  // The link was asked with the user's token.
  bool asked = false;
  // The loop body runs just for link requests. Without the asked flag the test would also pass if
  // the job had never requested a link.
  for (const auto& req : s.releases.backend.requests())
    if (req.method == "POST" && req.target == "/functions/v1/skarnel-package") {
      asked = true;
      EXPECT_TRUE(req.header("Authorization")->starts_with("Bearer ey"));
    }
  EXPECT_TRUE(asked);
}

// The fault lies under the download folder, so the update is tried on the working copy, before the
// move. The note must still name the Plugins folder under the target, because the working path is
// gone by the time the user reads it.
TEST(TemplateJob, AFailedPluginUpdateNamesTheFolderOfThePlacedProject) {
  Scene s;
  s.serve("forest", test::template_zip({.plugin_version = "1.2.0"}));
  s.releases.publish("1.5.0", "5.4");
  // The probe of the copy's Plugins folder fails: the update refuses that folder by its path.
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                          .under = s.downloads,
                          .only_if = [](const std::filesystem::path& p) {
                            return p.parent_path().filename() == "Plugins" &&
                                   p.filename().string().starts_with(".skarnel-hub-write-test-");
                          }});
  auto r = s.run("forest");
  // Taken out before the first ASSERT, which returns from the test when it fails and would leave
  // the fault in force for the tests that follow.
  fs::remove_fault(id);
  ASSERT_TRUE(r) << r.error();
  const auto target = s.parent / "My Forest";
  // A failed plugin update does not fail the job: the project is placed and the problem is told in
  // the note.
  EXPECT_TRUE(r->kestrip_note.find(
                  "Kestrip in this project could not be updated (NOT_WRITABLE:" + (target / "Plugins").string() +
                  "); it keeps the copy it came with.") != std::string::npos)
      << r->kestrip_note;
  EXPECT_EQ(test::read_text(target / "Plugins/Kestrip/Binaries/Linux/libKestrip.so"), "shipped 1.2.0");
  // The plugin that came with the package stays, and no install is recorded for it.
  EXPECT_EQ(installs::read_install_records(), std::vector<installs::InstallRecord>{});
}

TEST(TemplateJob, TheDeveloperSettingsAreOffBeforeTheProjectGetsItsName) {
  Scene s;
  s.serve("forest", test::template_zip({}));
  const auto target = s.parent / "My Forest";
  // What a kill at the placement would leave: the config as it is when the project is moved in.
  std::optional<std::string> config_when_placed;
  // With error = 0 the rename itself goes through, so this fault serves as an observer that runs
  // its hook at the moment of the move.
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::rename),
                          .under = target,
                          .error = 0,
                          .remaining = 1,
                          .hook = [&](fs::Op, const std::filesystem::path&) {
                            // The working folder's full name is not known to the test, so it is
                            // found by its ".extract-" prefix.
                            for (const auto& work : s.names(s.downloads))
                              if (work.starts_with(".extract-"))
                                config_when_placed =
                                    test::read_text(s.downloads / work / "Forest/Config/DefaultOrmandel.ini");
                          }});
  auto r = s.run("forest");
  fs::remove_fault(id);
  ASSERT_TRUE(r) << r.error();
  // The optional stays empty if the hook never saw a working folder, which keeps "not observed"
  // apart from "wrong content".
  ASSERT_TRUE(config_when_placed) << "the project was moved into place";
  EXPECT_EQ(*config_when_placed, "[/Script/Ormandel.Settings]\r\nbDevPowerMode=False\r\nbOther=True\r\n");
  EXPECT_EQ(r->kestrip_note, "Developer-only Kestrip settings in the project config were switched off.");
  // Same text before and after the move: the config is not edited once the project has its final
  // name.
  EXPECT_EQ(test::read_text(target / "Config/DefaultOrmandel.ini"), *config_when_placed);
}

TEST(TemplateJob, AConfigThatCannotBeSwitchedOffIsNamedInTheNote) {
  Scene s;
  const std::string config = "[/Script/Ormandel.Settings]\r\nbExposeMcpToExternalCallers=True\r\n";
  s.serve("forest", test::template_zip({.config = config}));
  // The filter picks the temporary file of the config rewrite, so the unpacking succeeds and just
  // the switching off runs out of space. ENOSPC is the 28 in the note.
  int id = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                          .under = s.downloads,
                          .error = ENOSPC,
                          .only_if = [](const std::filesystem::path& p) {
                            // the rewrite's temporary, not the unpack
                            return p.filename().string().starts_with("DefaultOrmandel.ini.tmp");
                          }});
  auto r = s.run("forest");
  fs::remove_fault(id);
  ASSERT_TRUE(r) << r.error();
  const auto target = s.parent / "My Forest";
  EXPECT_EQ(r->kestrip_note,
            "Developer-only Kestrip settings in the project config could not be switched off (No space left on "
            "device (os error 28)). Set bExposeMcpToExternalCallers and bDevPowerMode to False in "
            "Config\\DefaultOrmandel.ini before you open the project.");
  // The new text goes to a temporary file first, so the failed write leaves the shipped config
  // byte for byte as it was.
  EXPECT_EQ(test::read_text(target / "Config/DefaultOrmandel.ini"), config);
  EXPECT_EQ(s.names(target / "Config"), std::vector<std::string>{"DefaultOrmandel.ini"}) << "no temporary file stays";
}

TEST(TemplateJob, RefusalsBeforeTheJobStartsSendNothing) {
  Scene s;
  // A capital letter, an empty id and an underscore are each refused before the catalog is looked
  // at.
  for (const char* id : {"Forest", "", "forest_1"}) EXPECT_EQ(s.run(id), fail("Unknown template.")) << id;
  // Length is limited as well: "a" is a permitted character, yet 65 of them are refused.
  EXPECT_EQ(s.run(std::string(65, 'a')), fail("Unknown template."));
  {
    // running holds the slot for "other" until the block ends. The refused run must neither take
    // the slot over nor clear it, which the second check below confirms.
    auto running = template_job().try_begin("other");
    ASSERT_TRUE(running);
    EXPECT_EQ(s.run("forest"), fail("Another template is downloading. Wait for it or cancel it first."));
    EXPECT_EQ(current_template_job(), "other");
  }
  // A refusal at this stage sends no event at all, not even "failed". The folder checks in the
  // next test come after the job has begun and do send one.
  EXPECT_TRUE(s.app.payloads().empty());
}

TEST(TemplateJob, FolderChecksUseTheWordingsThePageMatches) {
  Scene s;
  s.serve("forest", test::template_zip({}));
  test::write_text(s.parent / "Taken" / "file.txt", "x");
  // The cases are a name with nothing left after cleaning, a relative parent, an empty parent and
  // a target that holds a file. The texts are compared whole, so a change of wording has to be
  // made here too.
  struct Case {
    std::string parent;
    std::string name;
    std::string error;
  } cases[] = {
      {s.parent.string(), " !?* ", "Give the project a folder name (letters, digits, spaces, - or _)."},
      {"Projects", "Forest", "Pick a folder for the project."},
      {"", "Forest", "Pick a folder for the project."},
      {s.parent.string(), "Taken",
       (s.parent / "Taken").string() + " already exists and is not empty. Pick another name."},
  };
  for (const auto& c : cases) {
    auto r = run_template_download(&s.app, s.config, "forest", c.parent, c.name, s.options);
    EXPECT_EQ(r, fail(c.error)) << c.name;
  }
  int fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = s.parent});
  auto r = s.run("forest");
  fs::remove_fault(fault);
  EXPECT_EQ(r, fail("Skarnel Hub cannot write to " + s.parent.string() +
                    " without administrator rights. Pick a folder in your user folder, such as Documents."));
  // The parent does not exist yet, so the job has to create it. The fault sits on the upper
  // missing folder, "new", but the message names the whole path that was asked for.
  fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::create_dir), .under = s.box.root() / "new"});
  r = run_template_download(&s.app, s.config, "forest", (s.box.root() / "new" / "deep").string(), "F", s.options);
  fs::remove_fault(fault);
  EXPECT_EQ(
      r, fail("Could not create " + (s.box.root() / "new" / "deep").string() + " (Permission denied (os error 13))"));
  // Each of them ended its job with exactly one "failed" and nothing else.
  for (const auto& p : s.app.payloads()) EXPECT_EQ(p["phase"], "failed");
  // Four table cases plus the two runs with a fault make six events.
  EXPECT_EQ(s.app.payloads().size(), std::size(cases) + 2);
  EXPECT_EQ(s.app.payloads()[0]["message"], "Give the project a folder name (letters, digits, spaces, - or _).");
}

TEST(TemplateJob, NameCleaning) {
  // Inner spaces are kept as they are, so the double space stays; ":" and "!" are dropped and the
  // ends are trimmed.
  EXPECT_EQ(clean_project_name("  My  Forest: v2!  "), "My  Forest v2");
  EXPECT_EQ(clean_project_name("a-b_c"), "a-b_c");
  EXPECT_EQ(clean_project_name(std::string(70, 'x')), std::string(64, 'x'));
  // The cut to 64 comes after the trimming. The input has 65 characters, so the "y" falls off and
  // the space before it stays as the last one.
  EXPECT_EQ(clean_project_name(std::string(63, 'x') + " y"), std::string(63, 'x') + " ");
  // The letter outside ASCII is dropped whole, with both of its UTF-8 bytes.
  EXPECT_EQ(clean_project_name("Äpfel"), "pfel");
  // Dots and slashes are not kept, so a name cannot step out of the parent. Nothing remains here,
  // and the job turns such a name down.
  EXPECT_EQ(clean_project_name("../.."), "");
}

TEST(TemplateJob, WithoutASignInTheServerIsNotAsked) {
  Scene s;
  s.serve("forest", test::template_zip({}));
  // Removes the sign-in that the Scene constructor stored.
  std::filesystem::remove_all(s.box.local_app_data() / "Kestrip");
  auto r = s.run("forest");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("SIGN_IN:")) << r.error();
  // The link is asked for with a POST, so seeing none proves that the job stopped before that
  // request.
  for (const auto& req : s.releases.backend.requests()) EXPECT_NE(req.method, "POST") << req.target;
  EXPECT_EQ(s.app.phases(), (std::vector<std::string>{"resolving", "failed"}));
}

TEST(TemplateJob, AnUnknownIdAndARefusedLinkEndTheJob) {
  Scene s;
  s.serve("forest", test::template_zip({}), {{"published", false}});
  // The two runs fail at different steps: "desert" is not in the list, while "forest" is listed
  // and is refused when its link is asked for.
  EXPECT_EQ(s.run("desert"), fail("This template is no longer in the catalog."));
  EXPECT_EQ(s.run("forest"), fail("This template is not published yet."));
  EXPECT_FALSE(fs::exists(s.parent / "My Forest"));
}

TEST(TemplateJob, AChecksumMismatchDeletesTheDownloadAndLeavesNoProject) {
  Scene s;
  // 64 hex digits make a well-formed checksum, so the link is accepted and the mismatch shows up
  // after the download, in "verifying".
  s.serve("forest", test::template_zip({}), {{"sha256", std::string(64, 'b')}});
  auto r = s.run("forest");
  EXPECT_EQ(r, fail("The download did not match its checksum and was deleted. Try again."));
  EXPECT_EQ(s.names(s.parent), std::vector<std::string>{".kestrip-hub-downloads"});
  EXPECT_TRUE(s.names(s.downloads).empty());
  EXPECT_EQ(s.app.phases(), (std::vector<std::string>{"resolving", "downloading", "verifying", "failed"}));
}

TEST(TemplateJob, AHostilePackageLeavesTheParentAlone) {
  Scene s;
  test::write_text(s.parent / "keep.txt", "mine");
  auto entries = test::template_entries({});
  // Seen from the working folder, the first ".." undoes "Forest" and the second one leaves the
  // folder, so the entry would land outside it.
  entries.push_back({"Forest/../../keep.txt", "overwritten"});
  s.serve("forest", test::zip_data(entries));
  auto r = s.run("forest");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The package contains an entry that is not a plain file")) << r.error();
  EXPECT_EQ(test::read_text(s.parent / "keep.txt"), "mine");
  EXPECT_EQ(s.names(s.parent), (std::vector<std::string>{".kestrip-hub-downloads", "keep.txt"}));
  // The package stays for another try; no working folder is left.
  EXPECT_EQ(s.names(s.downloads), std::vector<std::string>{"forest.zip"});
}

TEST(TemplateJob, ACanceledDownloadIsContinuedByTheNextJob) {
  Scene s;
  // The 600000 extra bytes and the lowered rate keep the transfer running well past the 100000
  // bytes at which the handler cancels.
  const std::string bytes = s.serve("forest", test::template_zip({}) + std::string(600000, '\0'));
  s.releases.backend.control({{"op", "store"}, {"rate", 1000000}});
  s.app.on_event = [](const json::Value& p) {
    if (p["phase"] == "downloading" && p["received"].get<std::uint64_t>() > 100000) template_job().request_cancel();
  };
  EXPECT_EQ(s.run("forest"), fail("Canceled. What was downloaded is kept, so starting again continues it."));
  EXPECT_EQ(s.app.phases().back(), "canceled");
  const auto part = s.downloads / "forest.zip.part";
  const std::uint64_t kept = fs::stat(part)->size;
  EXPECT_GT(kept, 100000u);
  EXPECT_FALSE(fs::exists(s.parent / "My Forest"));

  // With the handler still set, the second job would cancel itself as well.
  s.app.on_event = nullptr;
  s.releases.backend.control({{"op", "store"}, {"rate", nullptr}});
  auto r = s.run("forest");
  ASSERT_TRUE(r) << r.error();
  // The range starts at the size of the part file. Had 150000 bytes been kept, the header would be
  // "bytes=150000-".
  EXPECT_EQ(s.store_gets().back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_TRUE(fs::is_file(s.parent / "My Forest" / "Forest.uproject"));
}

TEST(TemplateJob, ACancelIsHonouredAtEveryPhaseButTheFixUps) {
  // A package large enough that hashing it takes more than one read.
  auto entries = test::template_entries({.plugin_version = "1.2.0"});
  entries.push_back({"Forest/Content/Big.uasset", std::string(3 << 20, 'b')});
  const std::string bytes = test::zip_data(entries);
  for (const char* phase : {"resolving", "downloading", "verifying", "extracting", "kestrip"}) {
    // A new Scene per phase, so a package kept by one canceled run cannot let the next run skip
    // its download.
    Scene s;
    s.serve("forest", bytes);
    s.releases.publish("1.6.0", "5.3");
    s.app.on_event = [phase](const json::Value& p) {
      if (p["phase"] == phase) template_job().request_cancel();
    };
    auto r = s.run("forest");
    // In the fix-up phase the request has no effect, and the job runs on to "done".
    if (std::string(phase) == "kestrip") {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(s.app.phases().back(), "done");
      continue;
    }
    EXPECT_EQ(r, fail("Canceled. What was downloaded is kept, so starting again continues it.")) << phase;
    EXPECT_EQ(s.app.phases().back(), "canceled") << phase;
    EXPECT_EQ(s.names(s.parent), std::vector<std::string>{".kestrip-hub-downloads"}) << phase;
    // Depending on the phase, the folder holds no file, a part file or the finished package. The
    // prefix admits these and rejects a leftover ".extract-" folder.
    for (const auto& n : s.names(s.downloads)) EXPECT_TRUE(n.starts_with("forest.zip")) << phase << ": " << n;
  }
}

TEST(TemplateJob, AFinishedPackageIsUsedAgainWithoutADownload) {
  Scene s;
  const std::string bytes = s.serve("forest", test::template_zip({}));
  // The file is put where a finished download would lie, under the name the server gives. It still
  // has to pass the checksum, so "verifying" remains among the phases.
  test::write_text(s.downloads / "forest.zip", bytes);
  test::write_text(s.downloads / "other.zip.part", "another template's");
  auto r = s.run("forest");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(s.store_gets().empty());
  EXPECT_EQ(s.app.phases(), (std::vector<std::string>{"resolving", "verifying", "extracting", "kestrip", "done"}));
  // The other template's part file keeps the shared download folder.
  EXPECT_EQ(s.names(s.downloads), std::vector<std::string>{"other.zip.part"});
}

TEST(TemplateJob, AnEmptyTargetFolderIsReplaced) {
  Scene s;
  s.serve("forest", test::template_zip({}));
  // An existing folder counts as free while it is empty, in contrast to "Taken" above, which holds
  // a file.
  std::filesystem::create_directories(s.parent / "My Forest");
  ASSERT_TRUE(s.run("forest"));
  EXPECT_TRUE(fs::is_file(s.parent / "My Forest" / "Forest.uproject"));
}

TEST(TemplateJob, TooLittleSpaceStopsBeforeTheDownloadOrTheUnpacking) {
  Scene s;
  const std::string bytes = s.serve("forest", test::template_zip({}));
  // 1 << 20 bytes is 1 MiB, about 0.001 GB, which the message rounds to 0.0.
  s.options.unpack.free_space = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1 << 20); };
  auto r = s.run("forest");
  EXPECT_EQ(r, fail("Not enough free space on that drive: this template needs about 1.0 GB (download plus unpacked "
                    "project), 0.0 GB is free. Free some space or pick another drive."));
  EXPECT_TRUE(s.store_gets().empty());

  // With the package already on disk, the check before the download no longer applies, and the run
  // gets as far as the separate check before unpacking. Free space equal to the package's own size
  // is too little for that one.
  test::write_text(s.downloads / "forest.zip", bytes);
  s.options.unpack.free_space = [&](const std::filesystem::path&) {
    return std::optional<std::uint64_t>(bytes.size());
  };
  EXPECT_EQ(s.run("forest"), fail("Not enough free space to unpack: about 0.0 GB needed, 0.0 GB free."));
}

TEST(TemplateJob, ALocalCatalogPackageNeedsNoSignInAndStays) {
  Scene s;
  std::filesystem::remove_all(s.box.local_app_data() / "Kestrip");
  // A link request would now be answered with 503, so the run can succeed only if it takes the
  // package from the local catalog.
  s.releases.backend.route({{"path", "/functions/v1/skarnel-package"}, {"status", 503}, {"body", ""}});
  const std::string bytes = test::template_zip({});
  test::write_text(s.box.root() / "catalogs" / "packs" / "forest.zip", bytes);
  // The file paths are relative to the folder of catalog.json. The entries are one that matches
  // its checksum, one whose file is missing and one whose well-formed checksum is wrong.
  test::write_text(s.box.root() / "catalogs" / "catalog.json",
                   R"({"templates": [{"id": "forest", "file": "packs/forest.zip", "sha256": ")" +
                       test::sha256_hex(bytes) + R"("}, {"id": "gone", "file": "packs/gone.zip"},)" +
                       R"({"id": "bad", "file": "packs/forest.zip", "sha256": ")" + std::string(64, 'c') + R"("}]})");
  s.box.env().set("KESTRIP_HUB_CATALOG", (s.box.root() / "catalogs" / "catalog.json").string());
  auto r = s.run("forest");
  ASSERT_TRUE(r) << r.error();
  // A local package stays after use, while a downloaded one is removed once its project is placed.
  EXPECT_TRUE(fs::is_file(s.box.root() / "catalogs" / "packs" / "forest.zip"));
  EXPECT_EQ(s.names(s.parent), std::vector<std::string>{"My Forest"});
  EXPECT_EQ(s.app.phases(), (std::vector<std::string>{"resolving", "verifying", "extracting", "kestrip", "done"}));

  EXPECT_EQ(s.run("gone", "Gone"),
            fail("The local package " + (s.box.root() / "catalogs/packs/gone.zip").string() + " is missing."));
  auto bad = s.run("bad", "Bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("The local package ")) << bad.error();
  // A mismatch does not delete it either.
  EXPECT_TRUE(fs::is_file(s.box.root() / "catalogs" / "packs" / "forest.zip"));
}

TEST(TemplateJob, ADownloadFolderThatIsALinkIsRefused) {
  Scene s;
  s.serve("forest", test::template_zip({}));
  std::filesystem::create_directories(s.box.root() / "elsewhere");
  std::filesystem::create_directories(s.parent);
  std::filesystem::create_directory_symlink(s.box.root() / "elsewhere", s.downloads);
  auto r = s.run("forest");
  // Error 40 is ELOOP: the link itself is turned down, although it leads to a real folder.
  EXPECT_EQ(r, fail("Could not create the download folder (Too many levels of symbolic links (os error 40))"));
  // Nothing was written through the link.
  EXPECT_TRUE(s.names(s.box.root() / "elsewhere").empty());
}

}  // namespace
}  // namespace hub::account
