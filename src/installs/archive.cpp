#include "installs/archive.h"

#include <algorithm>

#include "common/text.h"
#include "platform/spawn.h"

namespace hub::installs {

namespace {

constexpr std::uint64_t kListingCap = 64u << 20;

Result<std::vector<std::string>> list(const std::filesystem::path& zip, const char* mode) {
  auto r = platform::run({platform::tar_program(), {mode, zip.native()}}, platform::Output::capture, kListingCap);
  if (!r) return fail("Could not run tar.exe: " + r.error().text());
  if (r->code != 0 || r->output.size() >= kListingCap) return fail(kExtractionFailed);
  return text::split(r->output, '\n', false);
}

// bsdtar prints each entry on one line, with unprintable bytes escaped, so a name never spans lines.
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  std::string unified(name);
  std::replace(unified.begin(), unified.end(), '\\', '/');
  for (const auto& part : text::split(unified, '/', true))
    if (part == "..") return false;
  return true;
}

}  // namespace

Status check_archive_entries(const std::filesystem::path& zip) {
  auto names = HUB_TRY(list(zip, "-tf"));
  auto long_lines = HUB_TRY(list(zip, "-tvf"));
  if (names.size() != long_lines.size()) return fail(kUnsafeArchive);
  for (size_t i = 0; i < names.size(); ++i) {
    char kind = long_lines[i].empty() ? '?' : long_lines[i].front();
    if ((kind != '-' && kind != 'd') || !stays_inside(names[i])) return fail(kUnsafeArchive);
  }
  return {};
}

Status unzip_with_tar(const std::filesystem::path& zip, const std::filesystem::path& folder) {
  HUB_TRY_VOID(check_archive_entries(zip));
  auto r = platform::run({platform::tar_program(),
                          {"--no-same-owner", "--no-same-permissions", "-xf", zip.native(), "-C", folder.native()}});
  if (!r) return fail("Could not run tar.exe: " + r.error().text());
  if (r->code != 0) return fail(kExtractionFailed);
  return {};
}

}  // namespace hub::installs
