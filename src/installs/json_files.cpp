#include "installs/json_files.h"

#include "platform/fs.h"

namespace hub::installs {

namespace {
constexpr std::uint64_t kMaxBytes = 16ull << 20;
}

std::optional<json::Value> read_json_file(const std::filesystem::path& file) {
  auto bytes = platform::fs::read_file(file, kMaxBytes);
  if (!bytes) return std::nullopt;
  return json::parse(*bytes, {.duplicate_keys_invalid = false});
}

}  // namespace hub::installs
