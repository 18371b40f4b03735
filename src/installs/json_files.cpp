/*
 * Reads a JSON file under the size cap and hands its bytes to the parser; a failed read and
 * unparsable text both end as none.
 */
#include "installs/json_files.h"

#include "platform/fs.h"

namespace hub::installs {

std::optional<json::Value> read_json_file(const std::filesystem::path& file) {
  auto bytes = platform::fs::read_file(file, kMaxJsonFileBytes);
  if (!bytes) return std::nullopt;
  return parse_json_file(*bytes);
}

std::optional<json::Value> parse_json_file(std::string_view bytes) {
  return json::parse(bytes, {.duplicate_keys_invalid = false});
}

}  // namespace hub::installs
