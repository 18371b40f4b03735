#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hub::test {

// One entry of a zip file made by a test. Names are written exactly as given, so a test can make
// entries that a careful packer never would (absolute names, "..", links).
struct ZipEntry {
  enum class Kind { file, folder, symlink };
  std::string name;
  std::string data;  // a file's contents, or a link's target
  Kind kind = Kind::file;
  bool deflate = false;  // compressed (a small zip that unpacks to much more), else stored
  unsigned mode = 0;     // the Unix mode bits the zip records (such as 0755); 0: the kind's usual ones
  // The unpacked size the headers declare, where it is to differ from the data's (0: none given).
  std::optional<std::uint32_t> declared_size = std::nullopt;
  // Written as a packer that streams does: the local header leaves the CRC and packed size 0 (and
  // holds declared_size, if given, as the unpacked one), a data descriptor (PK\7\10) after the data
  // and the central directory give the true values.
  bool descriptor = false;
};

// What follows the entries: the central directory and its end record, or the central directory
// alone (its end record cut off, so a reader cannot find it and walks the local headers instead).
enum class ZipTail { end_record, no_end_record };

// A zip file's bytes (entries stored uncompressed), with the entries in order.
std::string zip_data(const std::vector<ZipEntry>& entries, ZipTail tail = ZipTail::end_record);
void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// A zip read as a stream whose entry named carrier hides the entries after it. The carrier is
// stored with a descriptor and no packed size, and its data holds what looks like its end: a
// descriptor whose CRC does not fit, the local headers of seen and the start of a central directory.
// A reader that skips the carrier to its first descriptor finds seen and then the end; one that
// reads it up to the descriptor that fits goes on to hidden.
std::string zip_hiding_entries(const std::vector<ZipEntry>& before, const std::string& carrier,
                               const std::vector<ZipEntry>& seen, const std::vector<ZipEntry>& hidden);

// One entry of a tar file made by a test with libarchive's writer: the unpacker reads it whatever the
// package is called, with the header fields a zip has no room for.
struct TarEntry {
  enum class Kind { file, folder, fifo, hard_link };
  std::string name;
  std::string data;  // a file's contents, or the name a hard link points at
  Kind kind = Kind::file;
  std::uint64_t zeros = 0;      // a file: this many zero bytes after the data (a large file, not held)
  std::string group = "users";  // the owner's group name in the header
  std::uint64_t hole = 0;       // a file: a sparse hole of this many bytes at its end, not in the archive
};
// How the whole tar is compressed.
enum class TarFilter { none, bzip2 };
void write_tar(const std::filesystem::path& file, const std::vector<TarEntry>& entries,
               TarFilter filter = TarFilter::none);

// A tar.bz2 whose one file holds size bytes of zeros (a multiple of 64 MiB, below 8 GiB), made of
// one compressed stream of 64 MiB of zeros written again and again: gigabytes in a few kilobytes,
// made in no time, as a hostile package would be.
void write_zeros_tar_bz2(const std::filesystem::path& file, const std::string& name, std::uint64_t size);

// A plugin build as the maker publishes it: Kestrip/Kestrip.uplugin with that VersionName and a
// few more files, one of them named after the version.
std::vector<ZipEntry> plugin_build_entries(const std::string& version_name);

}  // namespace hub::test
