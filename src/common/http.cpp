/*
 * Reads a Content-Length value by checking the characters first, which leaves from_chars only
 * overflow to catch.
 */
#include "common/http.h"

#include <charconv>

namespace hub::http {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // 18446744073709551616, one more than 64 bits hold, is refused here.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

}  // namespace hub::http
