#include "installs/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <limits.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/text.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/text_locale.h"

namespace hub::installs {

namespace {

namespace fs = platform::fs;

constexpr std::size_t kBlock = 1u << 20;
// The check reads only headers where it can: smaller blocks, and a cancel seen sooner while a
// skip inflates an entry's data through them.
constexpr std::size_t kCheckBlock = 64u << 10;

Unpacked failed(ArchiveFault fault) { return std::unexpected(ArchiveFailure{fault}); }

bool canceled_now(const UnpackOptions& options) { return options.canceled && options.canceled(); }

// The package as libarchive reads it: through our own reader, so that the cancel flag is looked at
// before every block and every read passes the file fault seam.
struct Source {
  fs::FileReader file;
  std::int64_t size = 0;
  const UnpackOptions* options = nullptr;
  bool canceled = false;
  std::vector<char> block;
};

la_ssize_t read_block(archive* a, void* data, const void** buffer) {
  auto* s = static_cast<Source*>(data);
  if (canceled_now(*s->options)) {
    s->canceled = true;
    archive_set_error(a, ECANCELED, "canceled");
    return -1;
  }
  auto n = s->file.read(s->block.data(), s->block.size());
  if (!n) {
    archive_set_error(a, EIO, "%s", n.error().text().c_str());
    return -1;
  }
  *buffer = s->block.data();
  return static_cast<la_ssize_t>(*n);
}

// A file's data that a pass does not need is stepped over, not read.
la_int64_t skip_bytes(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<Source*>(data);
  auto at = s->file.seek(0, SEEK_CUR);
  if (!at || request <= 0) return 0;
  const la_int64_t step = std::min<la_int64_t>(request, std::max<std::int64_t>(s->size - *at, 0));
  if (!s->file.seek(step, SEEK_CUR)) return 0;
  return step;
}

la_int64_t seek_to(archive*, void* data, la_int64_t offset, int whence) {
  auto at = static_cast<Source*>(data)->file.seek(offset, whence);
  return at ? *at : ARCHIVE_FATAL;
}

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// Every format that holds its files' data itself (mtree, which names files of this machine for
// it, is left out), and of the filters only those the library decodes itself: for the others it
// would start an outside program.
Reader open_reader(Source& source) {
  Reader a(archive_read_new());
  if (!a) return nullptr;
  for (auto support :
       {archive_read_support_format_7zip, archive_read_support_format_ar, archive_read_support_format_cab,
        archive_read_support_format_cpio, archive_read_support_format_empty, archive_read_support_format_iso9660,
        archive_read_support_format_lha, archive_read_support_format_rar, archive_read_support_format_rar5,
        archive_read_support_format_tar, archive_read_support_format_warc, archive_read_support_format_xar,
        archive_read_support_format_zip})
    support(a.get());
  if (archive_zlib_version()) archive_read_support_filter_gzip(a.get());
  if (archive_bzlib_version()) archive_read_support_filter_bzip2(a.get());
  if (archive_liblzma_version()) {
    archive_read_support_filter_xz(a.get());
    archive_read_support_filter_lzma(a.get());
  }
  if (archive_libzstd_version()) archive_read_support_filter_zstd(a.get());
  archive_read_set_callback_data(a.get(), &source);
  archive_read_set_read_callback(a.get(), read_block);
  archive_read_set_skip_callback(a.get(), skip_bytes);
  archive_read_set_seek_callback(a.get(), seek_to);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return nullptr;
  return a;
}

struct Entry {
  std::string name;                // as the header gives it
  std::vector<std::string> parts;  // the name's folders and file, without "" and "."
  bool folder = false;
  std::uint64_t size = 0;
  archive_entry* header = nullptr;
};

// What the passes keep of a name: its SHA-256, 32 bytes whatever the name's length. A
// cryptographic one, since the package's maker writes the names and a weaker hash would let two
// different ones meet.
using Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;
struct DigestHash {
  std::size_t operator()(const Digest& d) const noexcept {
    std::size_t h = 0;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// A SHA-256 fed piece by piece, which gives the digest of what it was fed so far at any point.
class Sha256 {
 public:
  Sha256() { crypto_hash_sha256_init(&m_state); }
  Sha256& add(std::span<const unsigned char> bytes) {
    crypto_hash_sha256_update(&m_state, bytes.data(), bytes.size());
    return *this;
  }
  Sha256& add(std::string_view text) { return add({reinterpret_cast<const unsigned char*>(text.data()), text.size()}); }
  Digest digest() const {
    crypto_hash_sha256_state copy = m_state;
    Digest out;
    crypto_hash_sha256_final(&copy, out.data());
    return out;
  }

 private:
  crypto_hash_sha256_state m_state;
};

// An entry as the check saw it, which the write holds each entry it reads against: the digest of
// its kind, size and name, so the check's memory stays at 32 bytes an entry whatever the names.
using Seen = Digest;
struct Listing {
  std::deque<Seen> entries;  // in the archive's order; grows without copying what it holds
  std::uint64_t total = 0;   // the files' sizes added up
};

// The name in this thread's multibyte text, which each pass makes UTF-8.
std::string entry_name(archive_entry* e) {
  const char* name = archive_entry_pathname(e);
  return name ? name : "";
}

Seen seen_of(const Entry& e) {
  unsigned char head[9] = {static_cast<unsigned char>(e.folder ? 1 : 0)};
  for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<unsigned char>(e.size >> (8 * i));
  // The fixed-length head first: no two entries give the same bytes.
  return Sha256().add(head).add(e.name).digest();
}

Expected<Entry, ArchiveFault> checked_entry(archive_entry* e) {
  if (archive_entry_symlink(e) || archive_entry_filetype(e) == AE_IFLNK) return std::unexpected(ArchiveFault::link);
  if (archive_entry_hardlink(e)) return std::unexpected(ArchiveFault::odd_entry);
  const auto type = archive_entry_filetype(e);
  if (type != AE_IFREG && type != AE_IFDIR) return std::unexpected(ArchiveFault::odd_entry);
  std::string name = entry_name(e);
  // A name that no folder could take, longer than the system's path limit (which counts the
  // closing zero) or with a part longer than its name limit, is damage the check finds before
  // anything is written: the write could only fail on it.
  if (name.size() >= PATH_MAX) return std::unexpected(ArchiveFault::damaged);
  if (!entry_stays_inside(name)) return std::unexpected(ArchiveFault::odd_entry);
  Entry out;
  out.header = e;
  out.folder = type == AE_IFDIR;
  for (auto& part : text::split(name, '/', true)) {
    if (part.size() > NAME_MAX) return std::unexpected(ArchiveFault::damaged);
    if (!part.empty() && part != ".") out.parts.push_back(std::move(part));
  }
  out.name = std::move(name);
  if (!out.folder) {
    // A size that the header leaves open could not be held against the free space.
    if (!archive_entry_size_is_set(e) || archive_entry_size(e) < 0 || out.parts.empty())
      return std::unexpected(ArchiveFault::damaged);
    out.size = static_cast<std::uint64_t>(archive_entry_size(e));
  }
  return out;
}

// Whether stepping over an entry's data moves through the file rather than decoding it: formats
// that keep each file's data apart, with no compression around the whole archive (a zip entry of
// unknown length is inflated to find its end, but its input comes through the reads, which look
// at the cancel). Elsewhere (a tar.bz2, a solid 7z or rar, a cab) a skip decodes the data inside
// one call that no cancel reaches, so the check reads it block by block instead.
bool skips_without_decoding(archive* a) {
  if (archive_filter_count(a) != 1) return false;
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_AR:
    case ARCHIVE_FORMAT_CPIO:
    case ARCHIVE_FORMAT_ISO9660:
    case ARCHIVE_FORMAT_LHA:
    case ARCHIVE_FORMAT_TAR:
    case ARCHIVE_FORMAT_WARC:
    case ARCHIVE_FORMAT_XAR:
    case ARCHIVE_FORMAT_ZIP:
      return true;
    default:
      return false;
  }
}

// Which reading of the archive a pass is. The write follows the check: an entry that the check
// would refuse can only be one it did not see, which is damage.
enum class Pass { check, write };

// One pass over the archive: every header is read and checked as it comes, then handed to each,
// which may read the entry's data (else it is skipped).
Unpacked each_entry(const std::filesystem::path& zip, const UnpackOptions& options, Pass pass,
                    const std::function<Unpacked(archive*, const Entry&)>& each) {
  if (canceled_now(options)) return failed(ArchiveFault::canceled);
  // libarchive turns names into this thread's multibyte text: in UTF-8 none is lost.
  platform::Utf8TextScope utf8;
  auto file = fs::FileReader::open(zip);
  if (!file) return failed(ArchiveFault::damaged);
  Source source{std::move(*file)};
  source.options = &options;
  source.block.resize(pass == Pass::check ? kCheckBlock : kBlock);
  auto end = source.file.seek(0, SEEK_END);
  if (!end || !source.file.seek(0, SEEK_SET)) return failed(ArchiveFault::damaged);
  source.size = *end;
  Reader a = open_reader(source);
  auto broken = [&] { return failed(source.canceled ? ArchiveFault::canceled : ArchiveFault::damaged); };
  if (!a) return broken();
  while (true) {
    if (canceled_now(options)) return failed(ArchiveFault::canceled);
    archive_entry* header = nullptr;
    const int r = archive_read_next_header(a.get(), &header);
    if (r == ARCHIVE_EOF) break;
    // A warning (a name not in this thread's character set) still gives the entry.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return broken();
    auto entry = checked_entry(header);
    if (!entry) return failed(pass == Pass::check ? entry.error() : ArchiveFault::damaged);
    HUB_TRY_VOID(each(a.get(), *entry));
    if (source.canceled) return failed(ArchiveFault::canceled);
  }
  if (source.canceled) return failed(ArchiveFault::canceled);
  return {};
}

// Reads an entry's data and throws it away, block by block with the cancel looked at between:
// the check's way past data that a skip would decode in one call. Data that runs past the size
// its header declared is damage here as it is when written.
Unpacked read_through(archive* a, const Entry& e, const UnpackOptions& options) {
  while (true) {
    if (canceled_now(options)) return failed(ArchiveFault::canceled);
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &data, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return failed(ArchiveFault::damaged);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > e.size || size > e.size - static_cast<std::uint64_t>(offset))
      return failed(ArchiveFault::damaged);
  }
}

// The check: every header read and held to the rules, the sizes added up against the free space
// as they come, so that an archive that declares more than the volume holds is refused at the
// entry that passes it rather than after its data has been stepped over.
Expected<Listing, ArchiveFailure> list_archive(const std::filesystem::path& zip, const std::filesystem::path& folder,
                                               const UnpackOptions& options) {
  if (!platform::crypto_ready()) return std::unexpected(ArchiveFailure{ArchiveFault::damaged});
  std::optional<std::uint64_t> free;
  if (options.free_space) free = options.free_space(folder);
  Listing listing;
  // The write makes each name below the folder: one that passes the path limit only there could
  // only fail in the write, which on the in-place path comes after the old plugin is deleted.
  const std::size_t before = folder.native().size() + 1;
  HUB_TRY_VOID(each_entry(zip, options, Pass::check, [&](archive* a, const Entry& e) -> Unpacked {
    if (before >= PATH_MAX || e.name.size() >= PATH_MAX - before) return failed(ArchiveFault::damaged);
    listing.total = e.size > UINT64_MAX - listing.total ? UINT64_MAX : listing.total + e.size;
    if (free && listing.total > *free)
      return std::unexpected(ArchiveFailure{ArchiveFault::no_space, listing.total, *free});
    listing.entries.push_back(seen_of(e));
    if (!e.folder && e.size > 0 && !skips_without_decoding(a)) return read_through(a, e, options);
    return {};
  }));
  return listing;
}

// Writes the entries below the root: folders made as needed, never through a link, and each file
// made new, as a download is: a file standing at its name loses only that name (a hard link's
// other names keep their data), a symbolic link there is refused. Unpacking in place lands beside
// other plugins.
class Writer {
 public:
  // budget: the bytes the check added up, which all files together never pass.
  Writer(const std::filesystem::path& root, const UnpackOptions& options, std::uint64_t budget)
      : m_root(root), m_options(options), m_budget(budget) {}

  Unpacked write(archive* a, const Entry& e) {
    const std::size_t folders = e.folder ? e.parts.size() : e.parts.size() - 1;
    std::filesystem::path at = m_root;
    Sha256 named;  // the folder's parts below the root so far, each after a slash
    for (std::size_t i = 0; i < folders; ++i) {
      at /= e.parts[i];
      if (!make_folder(at, named.add("/").add(e.parts[i]).digest())) return failed(ArchiveFault::damaged);
    }
    if (e.folder) return {};
    at /= e.parts.back();
    return write_file(a, e, at);
  }

 private:
  bool make_folder(const std::filesystem::path& folder, const Digest& made) {
    if (m_folders.contains(made)) return true;
    if (auto info = fs::lstat(folder)) {
      if (!info->is_dir || info->is_symlink) return false;
    } else if (!fs::create_directory(folder)) {
      return false;
    }
    m_folders.insert(made);
    return true;
  }

  Unpacked write_file(archive* a, const Entry& e, const std::filesystem::path& file) {
    auto out = fs::FileWriter::open(file, fs::FileWriter::Mode::replace, fs::FileWriter::Links::refuse);
    if (!out) return failed(ArchiveFault::damaged);
    std::uint64_t written = 0;
    // Every byte counts against the budget before it is written, a hole's zeros as much as data.
    auto take = [&](std::uint64_t n) {
      if (n > m_budget) return false;
      m_budget -= n;
      written += n;
      return true;
    };
    // A sparse file's holes are written as the zeros they stand for: a few bytes of header can
    // stand for gigabytes, so the cancel is looked at between their pieces as between data blocks.
    auto write_zeros = [&](std::uint64_t count) -> Unpacked {
      static const std::string zeros(64u << 10, '\0');
      for (; count > 0;) {
        if (canceled_now(m_options)) return failed(ArchiveFault::canceled);
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
        if (!take(n) || !out->write(std::string_view(zeros.data(), n))) return failed(ArchiveFault::damaged);
        count -= n;
      }
      return {};
    };
    while (true) {
      if (canceled_now(m_options)) return failed(ArchiveFault::canceled);
      const void* data = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(a, &data, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A warning here is a checksum that does not fit: the data is damaged.
      if (r != ARCHIVE_OK) return failed(ArchiveFault::damaged);
      if (offset < 0 || static_cast<std::uint64_t>(offset) < written || static_cast<std::uint64_t>(offset) > e.size ||
          size > e.size - static_cast<std::uint64_t>(offset))
        return failed(ArchiveFault::damaged);
      HUB_TRY_VOID(write_zeros(static_cast<std::uint64_t>(offset) - written));
      if (!take(size) || !out->write(std::string_view(static_cast<const char*>(data), size)))
        return failed(ArchiveFault::damaged);
    }
    // Only a sparse file ends in a hole; any other short file is damaged.
    if (written < e.size) {
      if (archive_entry_sparse_count(e.header) == 0) return failed(ArchiveFault::damaged);
      HUB_TRY_VOID(write_zeros(e.size - written));
    }
    if (archive_entry_mtime_is_set(e.header) &&
        !out->set_modified_time(archive_entry_mtime(e.header), archive_entry_mtime_nsec(e.header)))
      return failed(ArchiveFault::damaged);
    if (!out->close()) return failed(ArchiveFault::damaged);
    // Programs a build ships stay runnable (the umask decides for whom); the archive's owners,
    // set-id and sticky bits are never taken.
    if ((archive_entry_mode(e.header) & 0111) != 0 && !fs::make_executable(file)) return failed(ArchiveFault::damaged);
    return {};
  }

  std::filesystem::path m_root;
  const UnpackOptions& m_options;
  std::uint64_t m_budget;
  // The folders made or found sound, by the digest of their names below the root: a package of
  // many folders with long names would otherwise hold all those names again here.
  std::unordered_set<Digest, DigestHash> m_folders;
};

Status plugin_status(const Unpacked& r) {
  if (r) return {};
  const auto fault = r.error().fault;
  if (fault == ArchiveFault::link || fault == ArchiveFault::odd_entry) return fail(kUnsafeArchive);
  return fail(kExtractionFailed);
}

}  // namespace

std::optional<std::uint64_t> free_space_for(const std::filesystem::path& folder) {
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    if (auto free = fs::free_space(at)) return *free;
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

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

// Links are refused before anything is unpacked, and so is an archive that declares more than the
// volume holds: a small archive that expands past the free space would fill the user's disk.
Unpacked check_archive(const std::filesystem::path& zip, const std::filesystem::path& folder,
                       const UnpackOptions& options) {
  HUB_TRY_VOID(list_archive(zip, folder, options));
  return {};
}

// The write is a second reading of the archive, and a reader can find other entries in it than
// the check did (a zip read as a stream ends an entry of unknown length at one place when it skips
// it and at another when it reads it): each entry is held against the check's, in the same order,
// and anything else is damage, so nothing is written that the check did not see and count.
Unpacked unpack_archive(const std::filesystem::path& zip, const std::filesystem::path& folder,
                        const UnpackOptions& options) {
  const Listing listing = HUB_TRY(list_archive(zip, folder, options));
  Writer writer(folder, options, listing.total);
  std::size_t next = 0;
  HUB_TRY_VOID(each_entry(zip, options, Pass::write, [&](archive* a, const Entry& e) -> Unpacked {
    if (next == listing.entries.size() || listing.entries[next] != seen_of(e)) return failed(ArchiveFault::damaged);
    ++next;
    return writer.write(a, e);
  }));
  if (next != listing.entries.size()) return failed(ArchiveFault::damaged);
  return {};
}

Status check_archive_entries(const std::filesystem::path& zip, const std::filesystem::path& folder) {
  return plugin_status(check_archive(zip, folder));
}

Status unzip_with_tar(const std::filesystem::path& zip, const std::filesystem::path& folder) {
  return plugin_status(unpack_archive(zip, folder));
}

}  // namespace hub::installs
