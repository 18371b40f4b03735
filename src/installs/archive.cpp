/*
 * Lists and unpacks zip packages by running the system's tar program as a child process, and
 * checks the listed entries before anything is written. list_archive runs the tool twice, once for
 * bare names and once for the long form, and joins the two by position. check_archive_entries
 * judges that list, and unzip_with_tar extracts only after it passes. A tool that cannot start is
 * reported apart from an archive it cannot read.
 */
#include "installs/archive.h"

#include <algorithm>

#include "common/text.h"
#include "platform/spawn.h"

namespace hub::installs {

namespace {

constexpr std::uint64_t kListingCap = 64u << 20;

SysResult<std::optional<std::vector<std::string>>> list_lines(const std::filesystem::path& zip, const char* mode) {
  auto r =
      HUB_TRY(platform::run({platform::tar_program(), {mode, zip.native()}}, platform::Output::capture, kListingCap));
  // Output that reaches the 64 MiB cap may be cut short, so it counts as unreadable instead of
  // passing for a full list.
  if (r.code != 0 || r.output.size() >= kListingCap) return std::nullopt;
  return text::split(r.output, '\n', false);
}

// "-rw-r--r--  0 0      0         123 Jan  1  2024 name": the fifth field is the size.
std::optional<std::uint64_t> listed_size(std::string_view line) {
  std::vector<std::string> fields;
  for (const auto& f : text::split(line, ' ', false)) {
    fields.push_back(f);
    if (fields.size() == 5) break;
  }
  if (fields.size() < 5 || fields[4].empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : fields[4]) {
    // The bound is tested before the multiplication, so n * 10 + 9 still fits in 64 bits. A size
    // such as "12a" gives none.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

// bsdtar prints each entry on one line, with unprintable bytes escaped, so a name never spans lines.
bool entry_stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // Both separators count, so "a\..\b" is split like "a/../b" and refused, while "a..b" passes
  // because only a whole part is compared.
  std::string unified(name);
  std::replace(unified.begin(), unified.end(), '\\', '/');
  for (const auto& part : text::split(unified, '/', true))
    if (part == "..") return false;
  return true;
}

SysResult<std::optional<std::vector<ArchiveEntry>>> list_archive(const std::filesystem::path& zip) {
  auto names = HUB_TRY(list_lines(zip, "-tf"));
  auto long_lines = HUB_TRY(list_lines(zip, "-tvf"));
  // With differing counts a name would be paired with the kind and size of another entry.
  if (!names || !long_lines || names->size() != long_lines->size()) return std::nullopt;
  std::vector<ArchiveEntry> entries;
  entries.reserve(names->size());
  for (size_t i = 0; i < names->size(); ++i) {
    ArchiveEntry e;
    e.name = std::move((*names)[i]);
    const std::string& line = (*long_lines)[i];
    e.kind = line.empty() ? '?' : line.front();
    if (e.kind == '-') {
      auto size = listed_size(line);
      if (!size) return std::nullopt;
      e.size = *size;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Status check_archive_entries(const std::filesystem::path& zip) {
  auto listed = list_archive(zip);
  if (!listed) return fail("Could not run tar.exe: " + listed.error().text());
  if (!*listed) return fail(kExtractionFailed);
  for (const auto& e : **listed)
    if ((e.kind != '-' && e.kind != 'd') || !entry_stays_inside(e.name)) return fail(kUnsafeArchive);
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
