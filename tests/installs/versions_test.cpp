/*
 * Checks how version texts are read and compared, and how the newest build is picked from a list
 * of file names. A version counts as three numbers, with zero for whatever is missing or
 * unreadable, and comparing works on those numbers instead of the text. Choosing a build is
 * stricter: the name must first fit a pattern exactly, then the highest version wins, and on a tie
 * the name listed first stays. The result carries the version as it was written in the name.
 */
#include "installs/versions.h"

#include <gtest/gtest.h>

namespace hub::installs {

void PrintTo(const BuildChoice& c, std::ostream* os) { *os << c.file_name << " (" << c.version << ")"; }
void PrintTo(const VersionParts& v, std::ostream* os) { *os << v.major << "." << v.minor << "." << v.patch; }

namespace {

TEST(Versions, PartsAreReadAsNumbersAndWhatCannotBeReadCountsZero) {
  // A piece that cannot be read counts zero without stopping the rest: "1 2.3" gives 0, 3, 0. One
  // leading plus is allowed, two are not. 4294967295 is the largest 32-bit value; one more gives 0
  // and is not cut down to the largest. The "3\n" is a literal of its own because a 3 straight
  // after \x80 would be read as part of the hex escape.
  struct Case {
    const char* text;
    VersionParts want;
  } cases[] = {
      {"5.3", {5, 3, 0}},
      {"5..3", {5, 0, 3}},
      {"1.2.3.4", {1, 2, 3}},
      {"", {0, 0, 0}},
      {" 5 . 3 ", {5, 3, 0}},
      {"\t5\xC2\xA0.\xE3\x80\x80"
       "3\n",
       {5, 3, 0}},           // Unicode white space around the digits
      {"1 2.3", {0, 3, 0}},  // white space inside a piece
      {"v5.3", {0, 3, 0}},
      {"+7.1", {7, 1, 0}},
      {"+.1", {0, 1, 0}},
      {"++7.1", {0, 1, 0}},
      {"-1.2", {0, 2, 0}},
      {"4294967295.0.1", {4294967295u, 0, 1}},
      {"4294967296.1", {0, 1, 0}},
      {"007.010", {7, 10, 0}},
      {"1.2.x", {1, 2, 0}},
      {"1.2.3x.4", {1, 2, 0}},
      {"5.4\xE2\x80\x8B", {5, 0, 0}},  // a zero-width space is not white space
  };
  // The quotes make white space at the ends visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(version_parts(c.text), c.want) << '"' << c.text << '"';
}

TEST(Versions, CompareOrdersByNumbersOfTheFirstThreeParts) {
  using std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    strong_ordering want;
  } cases[] = {
      {"1.10", "1.9", strong_ordering::greater},      {"1.9", "1.10", strong_ordering::less},
      {"2.0", "2", strong_ordering::equal},           {"", "0.0.0", strong_ordering::equal},
      {"1.2.3.9", "1.2.3.1", strong_ordering::equal}, {"5.3", "5.3.0.7", strong_ordering::equal},
      {"1.5.0", "1.4.2", strong_ordering::greater},   {"1.4.2.0", "1.4.2", strong_ordering::equal},
      {"1.3.9", "1.4.2", strong_ordering::less},      {"4294967295", "4294967294", strong_ordering::greater},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// The whole name must fit, in exact letter case: "Kestrip_v", a dotted number, "_UE", a dotted
// number, ".zip". A dotted number has digits on both sides of each dot, so ".1.4", "1.4." and
// "1..4" are refused, and a path in front of the name is refused too.
TEST(BuildNames, PluginBuildNameRule) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {"Kestrip_v1.4.2_UE5.4.zip", true},
      {"Kestrip_v1_UE5.zip", true},
      {"Kestrip_v1.4.2_UE5.4.ZIP", false},
      {"kestrip_v1.4.2_UE5.4.zip", false},
      {"Kestrip_v_UE5.4.zip", false},
      {"Kestrip_v1.4_UE.zip", false},
      {"Kestrip_v.1.4_UE5.4.zip", false},
      {"Kestrip_v1.4._UE5.4.zip", false},
      {"Kestrip_v1.4_UE5.4..zip", false},
      {"Kestrip_v1..4_UE5.4.zip", false},
      {"Kestrip_v1.4_Fab_UE5.4.zip", false},
      {"Kestrip_v1.4_UE5.4_win64.zip", false},
      {"Kestrip_v1.4_UE5.4.zip/x", false},
      {"dir/Kestrip_v1.4_UE5.4.zip", false},
      {"dir\\Kestrip_v1.4_UE5.4.zip", false},
      {"Kestrip_v1.4-UE5.4.zip", false},
      {"Kestrip_v.zip", false},
      {"Kestrip_v1.4_UE5.4 .zip", false},
      {" Kestrip_v1.4_UE5.4.zip", false},
      {"KestripDesktop_v0.9.1_win64.zip", false},
      {"SkarnelHub_v2.1.7.exe", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plugin_build_name(c.name), c.want) << c.name;
}

TEST(BuildNames, NewestPluginBuildForOneEngineVersion) {
  // For "5.4" the 3.0 builds do not count, because the engine version is matched as text and
  // "5.4.0" and "05.4" are other texts. The Fab build fails the name rule despite its 9. That
  // leaves 1.9 and 1.10, and 1.10 wins.
  const std::vector<std::string> names = {
      "Kestrip_v1.9_UE5.4.zip",  "Kestrip_v1.10_UE5.4.zip",  "Kestrip_v2.0_UE5.3.zip",     "Kestrip_v3.0_UE5.4.0.zip",
      "Kestrip_v3.0_UE05.4.zip", "Kestrip_v9_Fab_UE5.4.zip", "KestripDesktop_v9_win64.zip"};
  struct Case {
    const char* ue;
    std::optional<BuildChoice> want;
  } cases[] = {
      {"5.4", BuildChoice{"Kestrip_v1.10_UE5.4.zip", "1.10"}},
      {"5.3", BuildChoice{"Kestrip_v2.0_UE5.3.zip", "2.0"}},
      {"5.5", std::nullopt},
      {"5.4.0", BuildChoice{"Kestrip_v3.0_UE5.4.0.zip", "3.0"}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(newest_plugin_build(names, c.ue), c.want) << c.ue;

  // Equal versions: the name listed first stays.
  EXPECT_EQ(newest_plugin_build({"Kestrip_v1.2_UE5.4.zip", "Kestrip_v1.2.0_UE5.4.zip"}, "5.4"),
            (BuildChoice{"Kestrip_v1.2_UE5.4.zip", "1.2"}));
  EXPECT_EQ(newest_plugin_build({}, "5.4"), std::nullopt);
}

// The text between prefix and suffix must be a dotted number, so an empty one, "0.9a", "1..2" and
// ".1" are passed over. In the third case 0.10 beats 0.9 and ties with 0.10.0, and the earlier
// name stays.
TEST(BuildNames, NewestAppPackage) {
  const std::string prefix = "KestripDesktop_v";
  const std::string suffix = "_linux64.zip";
  struct Case {
    std::vector<std::string> names;
    std::optional<BuildChoice> want;
  } cases[] = {
      {{"KestripDesktop_v0.9.1_linux64.zip"}, BuildChoice{"KestripDesktop_v0.9.1_linux64.zip", "0.9.1"}},
      {{"KestripDesktop_v_linux64.zip", "KestripDesktop_v0.9a_linux64.zip", "KestripDesktop_v1..2_linux64.zip",
        "KestripDesktop_v.1_linux64.zip", "KestripDesktop_v1.0_win64.zip", "x/KestripDesktop_v1_linux64.zip"},
       std::nullopt},
      {{"KestripDesktop_v0.10_linux64.zip", "KestripDesktop_v0.9_linux64.zip", "KestripDesktop_v0.10.0_linux64.zip"},
       BuildChoice{"KestripDesktop_v0.10_linux64.zip", "0.10"}},
      {{}, std::nullopt},
  };
  // The last case has no names, so names[0] must not be touched for it.
  for (const auto& c : cases)
    EXPECT_EQ(newest_app_package(c.names, prefix, suffix), c.want) << (c.names.empty() ? "" : c.names[0]);
}

}  // namespace
}  // namespace hub::installs
