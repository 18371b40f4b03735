#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub::text {

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
// Equal length and every byte equal after ASCII lower-casing; no other normalisation.
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);
bool iends_with_ascii(std::string_view s, std::string_view suffix);

// Every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Lower case with the full Unicode mapping (not only A to Z); invalid UTF-8 is replaced first.
std::string unicode_lower(std::string_view s);

// A path as text, with anything that is not valid text replaced.
std::string path_text(const std::filesystem::path& p);

std::vector<std::string> split(std::string_view s, char sep, bool keep_empty);
std::string_view trim(std::string_view s);  // ASCII white space
// Unicode White_Space (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) removed from both ends.
std::string_view trim_unicode(std::string_view s);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
// "%2F"-style escapes of an address decoded; an escape that is not two hex digits stays as written.
std::string percent_decode(std::string_view s);
// Two lower-case hex digits per byte.
std::string hex(std::span<const std::byte> bytes);

}  // namespace hub::text
