/*
 * Checks that a content length is digits with at most one leading plus sign, and nothing around
 * them.
 */
#include "common/http.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(ContentLength, ReadsOnlyPlainUnsignedNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"1000", 1000},
      {"+1000", 1000},
      {"0", 0},
      {"0007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1000 ", std::nullopt},
  };
  // 18446744073709551615 is the largest 64-bit value and is accepted; one more gives nothing
  // instead of wrapping to 0.
  for (const auto& c : cases) EXPECT_EQ(http::parse_content_length(c.text), c.length) << c.text;
}

}  // namespace
}  // namespace hub
