#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Rules of HTTP that more than one part of the program applies (the HTTPS client, the loopback
// listeners, the test host).
namespace hub::http {

// The value of a Content-Length header: one leading "+" allowed, then decimal digits only, within
// 64 bits. Anything else (empty, a minus sign, a fraction or exponent, trailing letters, a value
// too large) reads as no length at all; each user decides what a body without one means.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace hub::http
