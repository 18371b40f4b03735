/*
 * Checks how catalog text becomes a list of AppEntry values and how a hosted catalog is laid over
 * the built-in one. The parser tests feed text straight in: an entry that breaks a rule is dropped
 * by itself, and the rest keep their order. The hosted tests save an address in the settings,
 * serve a body from a test backend and call load_app_catalog(), which merges by id; an address or
 * answer that is not accepted leaves the built-in list. find_desktop_app() looks up one id and
 * also checks its kind.
 */
#include "installs/app_catalog.h"

#include <gtest/gtest.h>

#include "hubdata/settings.h"
#include "support/backend.h"
#include "support/harness.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

// Keeps the order of the entries, so comparing with a list checks the order as well as the
// content.
std::vector<std::string> ids(const std::vector<AppEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// One hosted entry around a desktop package, with the fields a case changes.
std::string desktop_entry(const std::string& id, const std::string& exe = "Kestrip.exe",
                          const std::string& prefix = "Tool_v") {
  // The arguments go into the JSON as they are, so a backslash must come already escaped: the two
  // in the table's bin\\Kestrip.exe are read as one.
  return R"({"id":")" + id + R"(","kind":"desktop_app","package":{"prefix":")" + prefix +
         R"(","suffix":"_win64.zip","exe":")" + exe + R"("}})";
}

// Each case puts one entry into an otherwise valid catalog, so the size of the result is the
// verdict on that entry. The length limit is tested on both sides: an id of 48 letters stays, 49
// goes. A repeated key spoils an entry when the key is a known one; a repeated unknown key is
// ignored.
TEST(AppCatalogParse, KeepsOnlyEntriesThatPassTheRules) {
  struct Case {
    const char* name;
    std::string entry;
    bool kept;
  } cases[] = {
      {"a desktop app", desktop_entry("tool"), true},
      {"the plugin kind needs no package", R"({"id":"kestrip","kind":"unreal_plugin"})", true},
      {"digits and hyphens", desktop_entry("tool-2"), true},
      {"48 characters", desktop_entry(std::string(48, 'a')), true},
      {"49 characters", desktop_entry(std::string(49, 'a')), false},
      {"empty id", desktop_entry(""), false},
      {"upper case id", desktop_entry("Kestrip"), false},
      {"id with dots", desktop_entry("../.."), false},
      {"id with an underscore", desktop_entry("my_tool"), false},
      {"another kind", R"({"id":"tool","kind":"web_app"})", false},
      {"no kind", R"({"id":"tool"})", false},
      {"desktop app without a package", R"({"id":"tool","kind":"desktop_app"})", false},
      {"desktop app with package null", R"({"id":"tool","kind":"desktop_app","package":null})", false},
      {"exe in capitals", desktop_entry("tool", "KESTRIP.EXE"), true},
      {"exe that is a batch file", desktop_entry("tool", "run.bat"), false},
      {"exe with a folder part", desktop_entry("tool", "bin/Kestrip.exe"), false},
      {"exe with a backslash", desktop_entry("tool", R"(bin\\Kestrip.exe)"), false},
      {"exe with a drive", desktop_entry("tool", "C:Kestrip.exe"), false},
      {"exe that is only the suffix", desktop_entry("tool", ".exe"), true},
      {"prefix holding ..", desktop_entry("tool", "Kestrip.exe", "..Tool_v"), false},
      {"empty prefix", desktop_entry("tool", "Kestrip.exe", ""), false},
      {"tagline null", R"({"id":"tool","kind":"unreal_plugin","tagline":null})", false},
      {"name a number", R"({"id":"tool","kind":"unreal_plugin","name":7})", false},
      {"unknown keys are ignored", R"({"id":"tool","kind":"unreal_plugin","extra":{"x":[1]}})", true},
      {"a field given twice", R"({"id":"tool","kind":"unreal_plugin","name":"A","name":"B"})", false},
      {"an unknown key given twice", R"({"id":"tool","kind":"unreal_plugin","x":1,"x":2})", true},
      {"a package field given twice",
       R"({"id":"tool","kind":"desktop_app","package":{"prefix":"T_v","exe":"a.exe","exe":"a.exe"}})", false},
      {"package as an array", R"({"id":"tool","kind":"desktop_app","package":["T_v","_win64.zip","a.exe"]})", true},
      {"package array of four", R"({"id":"tool","kind":"desktop_app","package":["T_v","","a.exe",""]})", false},
      {"package a string", R"({"id":"tool","kind":"desktop_app","package":"T_v"})", false},
      {"package a string on a plugin", R"({"id":"tool","kind":"unreal_plugin","package":"T_v"})", false},
      {"package field null", R"({"id":"tool","kind":"desktop_app","package":{"prefix":"T_v","exe":null}})", false},
      {"entry as an array", R"(["tool","Tool","","","desktop_app","",{"prefix":"T_v","exe":"a.exe"}])", true},
      {"array entry, trailing fields missing", R"(["kestrip","Kestrip","","","unreal_plugin"])", true},
      {"array entry of eight", R"(["tool","","","","unreal_plugin","",null,""])", false},
      {"array entry with a number", R"(["tool",1,"","","unreal_plugin"])", false},
      {"a string", R"("tool")", false},
      {"a number", "7", false},
      {"null", "null", false},
      {"a boolean", "true", false},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"apps":[)" + c.entry + "]}";
    // The second argument is the ending an executable must have. With ".exe", KESTRIP.EXE passes
    // because case is ignored and run.bat does not; the default is covered by
    // LinuxExecutablesHaveNoSuffix.
    EXPECT_EQ(parse_app_catalog(text, ".exe").size(), c.kept ? 1u : 0u) << c.name << ": " << text;
  }
}

TEST(AppCatalogParse, ShapesOfTheWholeText) {
  const std::string entry = R"({"id":"kestrip","kind":"unreal_plugin"})";
  EXPECT_EQ(ids(parse_app_catalog(R"({"apps":[)" + entry + "]}")), std::vector<std::string>{"kestrip"});
  EXPECT_EQ(ids(parse_app_catalog("[" + entry + "]")), std::vector<std::string>{"kestrip"});
  EXPECT_TRUE(parse_app_catalog(R"({"apps":{"a":)" + entry + "}}").empty());
  EXPECT_TRUE(parse_app_catalog(R"({"other":[)" + entry + "]}").empty());
  EXPECT_TRUE(parse_app_catalog("not json").empty());
  EXPECT_TRUE(parse_app_catalog("").empty());
  // An unreadable entry is skipped; the others stay, in order.
  auto mixed = parse_app_catalog(R"({"apps":[{"id":"a","kind":"unreal_plugin"},7,{"id":"b","kind":"unreal_plugin",)"
                                 R"("id":"b"},{"id":"c","kind":"unreal_plugin"}]})");
  // "b" is gone because it names its id twice, although both values are the same.
  EXPECT_EQ(ids(mixed), (std::vector<std::string>{"a", "c"}));
  // "apps" given twice: the later list is read, and a repeat inside the earlier one does not count.
  auto twice = parse_app_catalog(R"({"apps":[{"id":"x","kind":"unreal_plugin","id":"x"}],)"
                                 R"("apps":[{"id":"y","kind":"unreal_plugin"}]})");
  EXPECT_EQ(ids(twice), std::vector<std::string>{"y"});
}

TEST(AppCatalogParse, ReadsEveryFieldAndCleansIconAndLink) {
  auto entries = parse_app_catalog(
      R"({"apps":[{"id":"tool","name":"Tool","tagline":"One line","icon":"https://cdn.test/t.png","kind":"desktop_app",)"
      R"("link":"https://tool.test/","package":{"prefix":"Tool_v","suffix":"_linux64.zip","exe":"tool","other":1}},)"
      R"({"id":"a","kind":"unreal_plugin","icon":"http://cdn.test/a.png","link":"http://a.test"},)"
      R"({"id":"b","kind":"unreal_plugin","icon":"img/b.png","link":"HTTPS://b.test"},)"
      R"({"id":"c","kind":"unreal_plugin","icon":"c.png","link":"ftp://c.test"},)"
      R"({"id":"d","kind":"unreal_plugin","icon":"..png"}]})");
  // All five stay: a bad icon or link is blanked and costs the entry nothing else, unlike a bad id
  // or package.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0], (AppEntry{"tool", "Tool", "One line", "https://cdn.test/t.png", "desktop_app",
                                  "https://tool.test/", Package{"Tool_v", "_linux64.zip", "tool"}}));
  EXPECT_EQ(entries[1].icon, "") << "plain http";
  EXPECT_EQ(entries[1].link, "");
  EXPECT_EQ(entries[2].icon, "") << "a folder part";
  EXPECT_EQ(entries[2].link, "") << "the scheme is matched in lower case";
  EXPECT_EQ(entries[3].icon, "c.png");
  EXPECT_EQ(entries[3].link, "");
  // This one has neither a scheme nor a folder part, yet "..png" is blanked while c.png stays.
  EXPECT_EQ(entries[4].icon, "");
  // Missing text keys read as empty texts.
  EXPECT_EQ(entries[1].name, "");
  EXPECT_EQ(entries[1].tagline, "");
  EXPECT_FALSE(entries[1].package);
}

TEST(AppCatalogParse, LinuxExecutablesHaveNoSuffix) {
  // Here a program's name ends in nothing, so any safe file name is an executable.
  EXPECT_EQ(parse_app_catalog(R"({"apps":[)" + desktop_entry("tool", "Kestrip") + "]}").size(), 1u);
  EXPECT_EQ(parse_app_catalog(R"({"apps":[)" + desktop_entry("tool", "bin/Kestrip") + "]}").size(), 0u);
}

TEST(AppCatalog, BuiltInEntries) {
  auto config = test::test_config();
  // The built-in text passes through the same parser, which drops bad entries in silence, so the
  // count of two below also shows that both follow the rules.
  auto entries = parse_app_catalog(builtin_catalog_text(config));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (AppEntry{"kestrip", "Kestrip", "The AI copilot inside Unreal Engine", "kestrip.png",
                                  "unreal_plugin", "https://site.test", std::nullopt}));
  EXPECT_EQ(entries[1],
            (AppEntry{"kestrip-desktop", "Kestrip Desktop",
                      "Kestrip in its own window, connected to the Unreal editor you have open", "kestrip.png",
                      "desktop_app", "https://site.test", Package{"KestripDesktop_v", "_linux64.zip", "Kestrip"}}));
}

// A sandbox whose settings point the hosted catalog at an address, with the backend to serve it.
struct HostedScene {
  test::Sandbox box;
  test::Backend backend;
  // Members are set up in the order they stand, so backend must stay above config, which is built
  // from it.
  context::BuildConfig config = backend.config();

  void point_at(const std::string& address) {
    // Starts from the defaults each time, so nothing but the address differs from them.
    hubdata::Settings s;
    s.apps_catalog_url = address;
    ASSERT_TRUE(hubdata::save_settings(s));
  }
  // Uses the same file name each time, so a second call replaces the body behind an address
  // already saved in the settings.
  std::string serve(const std::string& body) {
    backend.put("apps.json", body, "config");
    return backend.public_url("apps.json", "config");
  }
};

TEST(AppCatalogHosted, AnAddressOffTheBackendIsNeverAsked) {
  HostedScene s;
  const auto builtin = parse_app_catalog(builtin_catalog_text(s.config));
  const std::string served = s.serve(R"({"apps":[{"id":"extra","kind":"unreal_plugin"}]})");
  for (const std::string& address :
       {std::string(), std::string("https://elsewhere.test/apps.json"), s.backend.url(), s.backend.url() + "apps.json",
        "HTTPS://" + s.backend.url().substr(8) + "/apps.json"}) {
    s.point_at(address);
    EXPECT_EQ(load_app_catalog(s.config), builtin) << address;
  }
  // Equal lists alone could also come from a failed download; no recorded request shows that the
  // address was turned down first. The good address below proves that the served catalog would
  // have been used.
  EXPECT_TRUE(s.backend.requests().empty());
  s.point_at(served);
  EXPECT_EQ(ids(load_app_catalog(s.config)), (std::vector<std::string>{"kestrip", "kestrip-desktop", "extra"}));
}

TEST(AppCatalogHosted, ReplacesByIdInPlaceAndAppends) {
  HostedScene s;
  // kestrip-desktop keeps its second place although the hosted list names it after new-tool.
  // new-tool itself comes twice, and the later one wins in the same place. Evil falls for its
  // capital, evil for the .. in its prefix.
  s.point_at(s.serve(
      R"({"apps":[{"id":"new-tool","kind":"unreal_plugin","name":"First"},)"
      R"({"id":"kestrip-desktop","name":"Desktop 2","kind":"desktop_app",)"
      R"("package":{"prefix":"KD_v","suffix":".zip","exe":"kd"}},)"
      R"({"id":"new-tool","kind":"unreal_plugin","name":"Second"},)"
      R"({"id":"Evil","kind":"unreal_plugin"},{"id":"evil","kind":"desktop_app","package":["../x","","kd"]}]})"));
  auto entries = load_app_catalog(s.config);
  ASSERT_EQ(ids(entries), (std::vector<std::string>{"kestrip", "kestrip-desktop", "new-tool"}));
  EXPECT_EQ(entries[1].name, "Desktop 2");
  EXPECT_EQ(entries[1].package, (Package{"KD_v", ".zip", "kd"}));
  EXPECT_EQ(entries[1].link, "") << "the hosted entry replaces the whole entry";
  EXPECT_EQ(entries[2].name, "Second");

  auto seen = s.backend.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header_names(), (std::vector<std::string>{"Host", "apikey"}));
  EXPECT_EQ(seen[0].header("apikey"), test::Backend::kApiKey);
}

TEST(AppCatalogHosted, AnythingWrongLeavesTheBuiltInCatalog) {
  HostedScene s;
  const auto builtin = parse_app_catalog(builtin_catalog_text(s.config));
  const std::string address = s.serve(R"({"apps":[{"id":"extra","kind":"unreal_plugin"}]})");
  // The backend matches routes by path, so its own address is cut from the front.
  const std::string path = address.substr(s.backend.url().size());
  s.point_at(address);
  struct Case {
    const char* name;
    json::Value route;
  } cases[] = {
      {"status 404", {{"status", 404}}},
      {"status 500 with a catalog",
       {{"status", 500}, {"json", {{"apps", {{{"id", "x"}, {"kind", "unreal_plugin"}}}}}}}},
      {"not JSON", {{"body", "<html>"}}},
      {"an empty list", {{"json", {{"apps", json::Value::array()}}}}},
      {"over 10 MiB", {{"body_size", 10 * 1024 * 1024 + 1}}},
      {"the connection dropped", {{"drop", "now"}}},
      {"too slow", {{"delay_ms", 3000}}},
  };
  // Each route answers in place of the good catalog still served at the same path. "times" 1 lets
  // it answer once, so a loader that asked again would get "extra" and the list would no longer be
  // the built-in one.
  for (const auto& c : cases) {
    json::Value route = c.route;
    route["path"] = path;
    route["times"] = 1;
    s.backend.route(route);
    // The limit of 500 ms is well under the 3000 ms delay of the slow case and keeps the test
    // short.
    EXPECT_EQ(load_app_catalog(s.config, std::chrono::milliseconds(500)), builtin) << c.name;
  }
  // Exactly 10 MiB is still read.
  std::string padded = R"({"apps":[{"id":"extra","kind":"unreal_plugin"}]})";
  // Spaces after the last bracket are valid JSON, so the text grows to 10485760 bytes, the largest
  // size accepted, and keeps its meaning. The table above refuses one byte more.
  padded.resize(10 * 1024 * 1024, ' ');
  s.serve(padded);
  EXPECT_EQ(load_app_catalog(s.config).size(), 3u);
  // Bytes that are not UTF-8 are replaced, not fatal.
  s.backend.route(
      {{"path", path},
       {"times", 1},
       {"body_base64", "eyJhcHBzIjpbeyJpZCI6ImV4dHJhIiwia2luZCI6InVucmVhbF9wbHVnaW4iLCJuYW1lIjoi/yJ9XX0="}});
  auto lossy = load_app_catalog(s.config);
  ASSERT_EQ(lossy.size(), 3u);
  // The bad byte became U+FFFD, whose UTF-8 form is these three bytes.
  EXPECT_EQ(lossy[2].name, "\xEF\xBF\xBD");
}

TEST(AppCatalog, FindDesktopApp) {
  test::Sandbox box;
  auto config = test::test_config();
  auto found = find_desktop_app(config, "kestrip-desktop");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->package, (Package{"KestripDesktop_v", "_linux64.zip", "Kestrip"}));
  // An id in the catalog of the wrong kind and an id not in it give different texts; the match is
  // by exact case, so Kestrip-Desktop is unknown.
  EXPECT_EQ(find_desktop_app(config, "kestrip").error(), "This app is not a desktop app.");
  EXPECT_EQ(find_desktop_app(config, "other").error(), "Unknown app.");
  EXPECT_EQ(find_desktop_app(config, "Kestrip-Desktop").error(), "Unknown app.");
  EXPECT_EQ(find_desktop_app(config, "../..").error(), "Unknown app.");
}

}  // namespace
}  // namespace hub::installs
