#pragma once

#include <filesystem>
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
};

// A zip file's bytes (entries stored uncompressed), with the entries in order.
std::string zip_data(const std::vector<ZipEntry>& entries);
void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// A plugin build as the maker publishes it: Kestrip/Kestrip.uplugin with that VersionName and a
// few more files, one of them named after the version.
std::vector<ZipEntry> plugin_build_entries(const std::string& version_name);

}  // namespace hub::test
