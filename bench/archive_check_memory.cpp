// The archive check's memory against its entries' names: 200,000 folders with 3,900-byte names in
// a tar.gz of a few megabytes, checked as a package is before it is unpacked, then unpacked. Prints
// the process's peak resident memory during the check, and during the unpacking, above what it held
// before, and that per entry.
#include <archive.h>
#include <archive_entry.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "installs/archive.h"
#include "platform/fs.h"
#include "support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = hub::platform::fs;

constexpr int kEntries = 200000;
constexpr std::size_t kNameBytes = 3900;
constexpr std::size_t kComponent = 194;  // below the name limit, with its slash 195 bytes

// The entry's name: 19 folders of kComponent bytes, then one that carries the number.
std::string name_of(int i) {
  std::string name;
  name.reserve(kNameBytes);
  for (int k = 0; k < 19; ++k) {
    name.append(kComponent, static_cast<char>('a' + k % 26));
    name.push_back('/');
  }
  std::string last = "entry-" + std::to_string(i) + "-";
  last.resize(kNameBytes - name.size(), 'z');
  return name + last;
}

// Written entry by entry, so that no name is held beyond its own header.
bool write_package(const std::filesystem::path& file) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "compression-level", "1") != ARCHIVE_OK ||
      archive_write_open_filename(a.get(), file.c_str()) != ARCHIVE_OK)
    return false;
  for (int i = 0; i < kEntries; ++i) {
    archive_entry_clear(e.get());
    archive_entry_set_pathname(e.get(), name_of(i).c_str());
    archive_entry_set_filetype(e.get(), AE_IFDIR);
    archive_entry_set_perm(e.get(), 0755);
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return false;
  }
  return archive_write_close(a.get()) == ARCHIVE_OK;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Sets the peak resident memory back to what is resident now.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// Runs one pass over the package (check or unpack) and prints its time and its peak resident
// memory above what was resident before, in all and per entry; false when it refused the package.
bool measure(const char* what, const std::function<hub::installs::Unpacked()>& pass) {
  malloc_trim(0);
  if (!reset_peak()) {
    std::fprintf(stderr, "cannot reset the peak memory (/proc/self/clear_refs)\n");
    return false;
  }
  const long before = status_kb("VmRSS");
  const auto t0 = Clock::now();
  auto r = pass();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long peak = status_kb("VmHWM");
  if (!r) {
    std::fprintf(stderr, "%s refused the package (fault %d)\n", what, static_cast<int>(r.error().fault));
    return false;
  }
  const double grown = static_cast<double>(peak - before) * 1024.0;
  std::printf("%s: %.0f ms\n", what, ms);
  std::printf("resident before it: %.1f MB, peak during it: %.1f MB\n", before / 1024.0, peak / 1024.0);
  std::printf("its peak memory: %.1f MB, %.0f bytes per entry\n", grown / 1048576.0, grown / kEntries);
  return true;
}

}  // namespace

int main() {
  hub::test::TempRoot root;
  const auto package = root / "names.tar.gz";
  if (!write_package(package)) {
    std::fprintf(stderr, "could not write the package\n");
    return 1;
  }
  const auto out = root / "out";
  (void)fs::create_directories(out);
  std::printf("%d folders with %zu-byte names, tar.gz of %.1f MB\n", kEntries, kNameBytes,
              static_cast<double>(fs::stat(package)->size) / 1e6);
  const hub::installs::UnpackOptions options{.canceled = {}, .free_space = {}};
  if (!measure("check_archive", [&] { return hub::installs::check_archive(package, out, options); })) return 1;
  // The write pass makes every folder: what it keeps of those it made is its own.
  if (!measure("unpack_archive (check and write)",
               [&] { return hub::installs::unpack_archive(package, out, options); }))
    return 1;
  return 0;
}
