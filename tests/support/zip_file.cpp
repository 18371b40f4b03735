/*
 * Builds zip and tar archives for tests, including ones whose headers disagree with their data.
 * Zips are laid out by hand: zip_parts turns the entries into three byte strings, which zip_data
 * joins in memory and write_zip streams to disk, while zip_hiding_entries nests the output of one
 * zip_data call inside an entry of another. Tars go through libarchive, except the huge file of
 * zeros, which is a hand-made ustar header and separately compressed bzip2 streams set end to end.
 * Failures throw std::runtime_error or a filesystem error.
 */
#include "support/zip_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace hub::test {

namespace {

// Table-driven, reflected CRC-32, with the table built on the first call. Unqualified calls in
// this namespace find this function, which hides the one zlib.h declares globally.
std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : data) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
  // With no data the two inversions cancel, so the CRC of an empty entry is 0; zip_hiding_entries
  // relies on that.
  return c ^ 0xFFFFFFFFu;
}

// Low byte first, as zip wants; bits above the sixteenth are dropped, so 0x12345 is written as 45
// 23.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04, "PK\3\4".
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Raw deflate, as a zip entry holds it.
std::string deflated(const std::string& data) {
  z_stream z{};
  // The negative window size asks zlib for a bare deflate stream, without the zlib header and
  // checksum that a zip entry must not have.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // The bound depends on the settings above, so it is asked after the init. With that much room a
  // single Z_FINISH call can complete the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  // Checked only after deflateEnd, so that zlib's state is freed before a throw.
  if (r != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

// The entries' bytes, the central directory and its end record, in the order a zip holds them.
struct ZipParts {
  // The directory's offsets count from the start of body, so body has to come first in the file.
  std::string body, central, end;
};

ZipParts zip_parts(const std::vector<ZipEntry>& entries) {
  std::string body, central;
  for (const auto& e : entries) {
    std::uint32_t mode = e.kind == ZipEntry::Kind::folder    ? 0040755
                         : e.kind == ZipEntry::Kind::symlink ? 0120777
                                                             : 0100644;
    // Only the permission bits are replaced and the file type stays: a folder with mode 0700 goes
    // from 0040755 to 0040700.
    if (e.mode != 0) mode = (mode & ~0777u) | (e.mode & 0777u);
    std::uint32_t crc = crc32(e.data);
    // A declared size changes only what headers say; the CRC and the packed size still describe
    // the real data.
    auto size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    const std::string stored = e.deflate ? deflated(e.data) : e.data;
    auto packed = static_cast<std::uint32_t>(stored.size());
    const std::uint32_t method = e.deflate ? 8 : 0;
    const std::uint32_t flags = 0x0800 | (e.descriptor ? 0x0008 : 0);  // UTF-8 names, sizes after the data
    // Taken before the local header is appended, because the central entry must point at that
    // header's first byte.
    auto offset = static_cast<std::uint32_t>(body.size());
    // local header
    put32(body, 0x04034b50);
    put16(body, 10);  // version needed
    put16(body, flags);
    put16(body, method);
    put16(body, 0);
    put16(body, 0x21);  // 1980-01-01
    put32(body, e.descriptor ? 0 : crc);
    put32(body, e.descriptor ? 0 : packed);
    put32(body, size);
    put16(body, static_cast<std::uint32_t>(e.name.size()));
    put16(body, 0);
    body += e.name;
    body += stored;
    if (e.descriptor) {
      put32(body, 0x08074b50);
      put32(body, crc);
      put32(body, packed);
      // The true size, even when the local header above declared another.
      put32(body, static_cast<std::uint32_t>(e.data.size()));
    }
    // central directory entry
    put32(central, 0x02014b50);
    put16(central, (3u << 8) | 20);  // made by Unix, so the mode in the external attributes counts
    put16(central, 10);
    put16(central, flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, packed);
    put32(central, e.descriptor ? static_cast<std::uint32_t>(e.data.size()) : size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    // Four empty fields: extra length, comment length, disk number and internal attributes.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The Unix mode fills the upper half and 0x10 is the DOS folder flag: a plain folder gives
    // 0x41ED0010.
    put32(central, mode << 16 | (e.kind == ZipEntry::Kind::folder ? 0x10 : 0));
    put32(central, offset);
    central += e.name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  // Entries on this disk and in total, the same for a single-part zip; each field holds at most
  // 65535.
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put32(end, static_cast<std::uint32_t>(central.size()));
  // The directory starts right where the body ends.
  put32(end, static_cast<std::uint32_t>(body.size()));
  put16(end, 0);
  return {std::move(body), std::move(central), std::move(end)};
}

}  // namespace

std::string zip_data(const std::vector<ZipEntry>& entries, ZipTail tail) {
  auto parts = zip_parts(entries);
  return parts.body + parts.central + (tail == ZipTail::end_record ? parts.end : std::string());
}

std::string zip_hiding_entries(const std::vector<ZipEntry>& before, const std::string& carrier,
                               const std::vector<ZipEntry>& seen, const std::vector<ZipEntry>& hidden) {
  // A descriptor's signature and a CRC that the carrier's first bytes (none) cannot have.
  std::string cover = "PK\x07\x08";
  // The real CRC of zero bytes is 0, so this one fails a check, while the two zero sizes below do
  // agree with a carrier that ends at once.
  put32(cover, 0xFFFFFFFFu);
  put32(cover, 0);
  put32(cover, 0);
  // The directory that follows seen is what tells a reader walking local headers that the entries
  // are over.
  cover += zip_data(seen, ZipTail::no_end_record);
  std::vector<ZipEntry> entries = before;
  ZipEntry hiding{carrier, cover};
  // Leaves the packed size in the local header 0, so the carrier's end must be searched for. The
  // entry is stored, not deflated, so the cover's signatures stand in the file as they are.
  hiding.descriptor = true;
  entries.push_back(std::move(hiding));
  entries.insert(entries.end(), hidden.begin(), hidden.end());
  return zip_data(entries, ZipTail::no_end_record);
}

// Written part by part: a zip of many long names is not held twice.
void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  auto parts = zip_parts(entries);
  out << parts.body << parts.central << parts.end;
  // One check covers the opening and all three writes, since a failed stream stays failed.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_tar(const std::filesystem::path& file, const std::vector<TarEntry>& entries, TarFilter filter) {
  std::filesystem::create_directories(file.parent_path());
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
  // Even a libarchive warning throws, so a test does not go on with an altered entry.
  auto check = [&](int r) {
    if (r != ARCHIVE_OK) throw std::runtime_error(std::string("tar: ") + archive_error_string(a.get()));
  };
  check(archive_write_set_format_pax_restricted(a.get()));
  // Filters have to be added before the archive is opened.
  if (filter == TarFilter::bzip2) check(archive_write_add_filter_bzip2(a.get()));
  check(archive_write_open_filename(a.get(), file.c_str()));
  const std::string zeros(1 << 20, '\0');
  for (const auto& t : entries) {
    // The one entry object is reused; without clearing, a hard link target or sparse map would
    // carry over to the next entry.
    archive_entry_clear(e.get());
    archive_entry_set_pathname(e.get(), t.name.c_str());
    archive_entry_set_uid(e.get(), 1000);
    archive_entry_set_gid(e.get(), 1000);
    archive_entry_set_uname(e.get(), "maker");
    archive_entry_set_gname(e.get(), t.group.c_str());
    archive_entry_set_mtime(e.get(), 1700000000, 0);
    const bool file_kind = t.kind == TarEntry::Kind::file;
    archive_entry_set_filetype(e.get(), t.kind == TarEntry::Kind::folder ? AE_IFDIR
                                        : t.kind == TarEntry::Kind::fifo ? AE_IFIFO
                                                                         : AE_IFREG);
    archive_entry_set_perm(e.get(), t.kind == TarEntry::Kind::folder ? 0755 : 0644);
    if (t.kind == TarEntry::Kind::hard_link) archive_entry_set_hardlink(e.get(), t.data.c_str());
    // The size includes the hole: 3 bytes of data, 5 zeros and a hole of 1000 declare 1008, of
    // which the sparse map covers 8 and only those 8 are written below.
    archive_entry_set_size(e.get(), file_kind ? static_cast<la_int64_t>(t.data.size() + t.zeros + t.hole) : 0);
    // The data is the one region the sparse map holds; the hole after it is only declared.
    if (file_kind && t.hole > 0)
      archive_entry_sparse_add_entry(e.get(), 0, static_cast<la_int64_t>(t.data.size() + t.zeros));
    check(archive_write_header(a.get(), e.get()));
    if (!file_kind) continue;
    // archive_write_data returns a byte count, which check would take for an error, so a negative
    // result is turned into ARCHIVE_FATAL.
    if (!t.data.empty() && archive_write_data(a.get(), t.data.data(), t.data.size()) < 0) check(ARCHIVE_FATAL);
    // Written in pieces of at most 1 MiB, so memory use does not grow with t.zeros: 2.5 MiB takes
    // two full pieces and a half one.
    for (std::uint64_t left = t.zeros; left > 0;) {
      const std::size_t n = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
      if (archive_write_data(a.get(), zeros.data(), n) < 0) check(ARCHIVE_FATAL);
      left -= n;
    }
  }
  // Closed explicitly because the final flush can fail, and the deleter would discard that result.
  check(archive_write_close(a.get()));
}

namespace {

// The bytes as one bzip2 stream.
std::string bzip2_stream(const std::string& head, std::uint64_t zeros) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
  auto check = [&](int r) {
    if (r != ARCHIVE_OK) throw std::runtime_error(std::string("bzip2: ") + archive_error_string(a.get()));
  };
  // A fixed buffer for the compressed bytes; libarchive reports an error if they do not fit.
  std::string out(16u << 20, '\0');
  std::size_t used = 0;
  // The raw format adds no container, so the stream unpacks to exactly head and then the zeros.
  check(archive_write_set_format_raw(a.get()));
  check(archive_write_add_filter_bzip2(a.get()));
  // Stops libarchive padding the last block, which would put stray bytes between streams that are
  // joined later.
  check(archive_write_set_bytes_in_last_block(a.get(), 1));
  check(archive_write_open_memory(a.get(), out.data(), out.size(), &used));
  archive_entry_set_pathname(e.get(), "raw");
  archive_entry_set_filetype(e.get(), AE_IFREG);
  check(archive_write_header(a.get(), e.get()));
  if (!head.empty() && archive_write_data(a.get(), head.data(), head.size()) < 0) check(ARCHIVE_FATAL);
  const std::string block(1 << 20, '\0');
  for (std::uint64_t left = zeros; left > 0;) {
    const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    if (archive_write_data(a.get(), block.data(), n) < 0) check(ARCHIVE_FATAL);
    left -= n;
  }
  check(archive_write_close(a.get()));
  // Only after the close does used count all the output, and until then libarchive writes into
  // this storage.
  out.resize(used);
  return out;
}

// A ustar header block for a plain file of that size (in octal, so below 8 GiB).
std::string ustar_header(const std::string& name, std::uint64_t size) {
  std::string h(512, '\0');
  // Zero-padded octal in width - 1 digits, leaving the field's last byte NUL: 0644 in 8 bytes
  // becomes "0000644". Eleven digits for the size give the 8 GiB limit.
  auto field = [&](std::size_t at, std::size_t width, std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    h.replace(at, width - 1, text);
  };
  // The name field is 100 bytes; a longer name would be overwritten by the fields that follow.
  h.replace(0, name.size(), name);
  field(100, 8, 0644);
  field(108, 8, 1000);
  field(116, 8, 1000);
  field(124, 12, size);
  field(136, 12, 1700000000);
  h[156] = '0';
  h.replace(257, 6, std::string("ustar\0", 6));
  h.replace(263, 2, "00");
  // The checksum is defined over the header with its own field as spaces, so this comes after
  // every other field is set.
  h.replace(148, 8, std::string(8, ' '));
  std::uint32_t sum = 0;
  for (unsigned char c : h) sum += c;
  char text[8];
  // Six digits suffice: 512 bytes of 255 add up to 130560, octal 377000. A NUL follows, and the
  // eighth byte keeps its space.
  std::snprintf(text, sizeof text, "%06o", sum);
  h.replace(148, 7, std::string(text, 6) + '\0');
  return h;
}

}  // namespace

void write_zeros_tar_bz2(const std::filesystem::path& file, const std::string& name, std::uint64_t size) {
  constexpr std::uint64_t kRun = 64ull << 20;
  // A multiple of 64 MiB is also one of tar's 512-byte block, so the data needs no padding before
  // the end blocks.
  if (size % kRun != 0 || size >= (8ull << 30)) throw std::runtime_error("write_zeros_tar_bz2: size");
  // A reader takes bzip2 streams one after another as one: the header, the runs of zeros, and the
  // tar's end (two blocks of zeros).
  const std::string run = bzip2_stream("", kRun);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bzip2_stream(ustar_header(name, size), 0);
  for (std::uint64_t i = 0; i < size / kRun; ++i) out << run;
  out << bzip2_stream("", 1024);
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The version goes into the JSON and a file name unescaped, so it must not hold quotes,
// backslashes or slashes.
std::vector<ZipEntry> plugin_build_entries(const std::string& version_name) {
  return {
      {"Kestrip/", "", ZipEntry::Kind::folder},
      {"Kestrip/Kestrip.uplugin",
       R"({"FileVersion":3,"VersionName":")" + version_name + R"(","FriendlyName":"Kestrip"})"},
      {"Kestrip/Binaries/", "", ZipEntry::Kind::folder},
      {"Kestrip/Binaries/Linux/libKestrip.so", "build " + version_name},
      {"Kestrip/Resources/Icon128.png", std::string(300, 'p')},
      // A file only this build has, so a mix of two builds shows.
      {"Kestrip/Config/Build-" + version_name + ".ini", "[Build]\nVersion=" + version_name + "\n"},
  };
}

}  // namespace hub::test
