/*
 * Checks the text helpers and the error texts with fixed inputs, mostly at the edges: bytes
 * outside ASCII, cut or invalid UTF-8, broken escapes, empty input. Only the locale test changes
 * process state, so it has to put the locale back itself.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "common/error.h"
#include "support/temp_root.h"

namespace hub {
namespace {

TEST(Text, AsciiCaseInsensitiveCompareLeavesOtherLettersAlone) {
  EXPECT_TRUE(text::iequals_ascii("C:\\Program Files\\KESTRIP", "c:\\program files\\kestrip"));
  EXPECT_FALSE(text::iequals_ascii("Kestrip", "Kestrip "));
  // The two letters differ only in bit 0x20 of the second byte (84 against a4), the same bit that
  // separates ASCII cases, so folding it on each byte would wrongly make them equal.
  EXPECT_FALSE(text::iequals_ascii("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ outside ASCII
}

TEST(Text, FullUnicodeLowerCase) {
  // The last Σ becomes ς because it ends the word, so the mapping looks at neighbours and not at
  // single letters.
  EXPECT_EQ(text::unicode_lower("/Home/ÄÖÜ/ΣΑΣ"), "/home/äöü/σας");
  EXPECT_EQ(text::unicode_lower("ABC"), "abc");
  // Invalid bytes become U+FFFD before the mapping.
  EXPECT_EQ(text::unicode_lower("A\xFF"), "a\xEF\xBF\xBD");
}

// The desktop program runs in the user's locale; a Turkish one must not turn "I" into a dotless "ı".
TEST(Text, LowerCaseIsTheSameInEveryLocale) {
  const std::string mixed = "/home/\u00C4nne/Install/\u0130stanbul/\u03A3I";
  const std::string want = "/home/\u00E4nne/install/i\u0307stanbul/\u03C3i";
  ASSERT_EQ(text::unicode_lower(mixed), want);

  test::TempRoot locales;
  const std::string build = "localedef -i tr_TR -f UTF-8 '" + (locales / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << "localedef could not build the Turkish locale";
  test::EnvGuard env;
  // glibc looks for locales under LOCPATH, so it has to be set before setlocale.
  env.set("LOCPATH", locales.path().string());
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
  const std::string turkish = text::unicode_lower(mixed);
  // The locale belongs to the whole process; later tests would run in Turkish without this.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(turkish, want);
}

TEST(Text, PercentEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/i18n/de%2Ejs", "/i18n/de.js"},
      {"a%20b", "a b"},
      {"%2f%2F", "//"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"", ""},
  };
  // After a bad escape only the '%' is passed over, so "%%41" keeps the first '%' and still
  // decodes %41 to A.
  for (const auto& c : cases) EXPECT_EQ(text::percent_decode(c.in), c.out) << c.in;
}

TEST(Text, HexIsTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(text::hex({}), "");
  const unsigned char bytes[] = {0x00, 0x0f, 0x10, 0x9a, 0xff};
  EXPECT_EQ(text::hex(std::as_bytes(std::span(bytes))), "000f109aff");
}

TEST(Text, LossyUtf8ReplacesEachBadSequenceOnce) {
  EXPECT_EQ(text::utf8_lossy("ok"), "ok");
  EXPECT_EQ(text::utf8_lossy("a\xC3"), "a\xEF\xBF\xBD");                                // cut sequence
  EXPECT_EQ(text::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");                              // one maximal subpart
  // ED must be followed by 80 to 9f, so a0 does not continue it and each of the three bytes counts
  // as bad alone; e2 82 is a true beginning and gives one mark.
  EXPECT_EQ(text::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_TRUE(text::is_valid_utf8("\xE2\x82\xAC"));
  EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));
}

TEST(Text, SplitKeepsOrDropsEmptyParts) {
  EXPECT_EQ(text::split("a\\\\b\\", '\\', true), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(text::split("a\\\\b\\", '\\', false), (std::vector<std::string>{"a", "b"}));
}

TEST(Text, UnicodeTrimTakesEveryWhiteSpaceButNothingInside) {
  EXPECT_EQ(text::trim_unicode(" \t\n\v\f\r5 3\r\n"), "5 3");
  EXPECT_EQ(text::trim_unicode("\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF\xC2\x85\xE1\x9A\x80"), "x");
  EXPECT_EQ(text::trim_unicode("\xE2\x80\x8Ay\xE2\x80\x8B"), "y\xE2\x80\x8B");  // U+200B is not white space
  EXPECT_EQ(text::trim_unicode("\xE2\x80\xA8\xE2\x80\xA9\xE2\x81\x9F"), "");
  EXPECT_EQ(text::trim_unicode(""), "");
}

TEST(OsErrors, TextAndKind) {
  EXPECT_EQ(os_error(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EACCES).kind(), "permission denied");
  EXPECT_EQ(windows_error(5).text(), "Access is denied. (os error 5)");
  EXPECT_TRUE(windows_error(2).not_found());
  // Both kinds of error can hold a 5, so the error has to remember which numbering its code came
  // from.
  EXPECT_FALSE(os_error(5).access_denied());  // EIO is not Windows' code 5
  EXPECT_EQ(plain_error("timed out").text(), "timed out");
}

}  // namespace
}  // namespace hub
