/*
 * Answers where per-user, system-wide and temporary folders lie, and which directories stand for
 * drives. The folder lookups try non-empty environment variables first, Windows names before XDG
 * ones where both are read, then fall back to a path under HOME or a fixed one. The drive
 * functions share one list of base folders, whose direct children count as drive roots, with "/"
 * as the root of everything else. Nothing is cached, so a changed environment shows at the next
 * call.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/text.h"
#include "platform/fs.h"

namespace hub::platform {

// A lone separator survives: "/mnt//" gives "/mnt", "///" gives "/", and an empty path stays
// empty. The result views the caller's characters, which must outlive it.
std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

namespace stdfs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// A variable set to "" counts as unset, so callers go on to their next fallback instead of
// building paths on an empty base.
std::optional<std::string> env_nonempty(const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

stdfs::path home_dir() {
  // Only the environment: a process without HOME has no per-user folders, as one without
  // LOCALAPPDATA has none on Windows.
  if (auto h = env_nonempty("HOME")) return *h;
  return {};
}

std::optional<stdfs::path> local_app_data() {
  if (auto v = env_nonempty("LOCALAPPDATA")) return stdfs::path(*v);
  if (auto v = env_nonempty("XDG_DATA_HOME")) return stdfs::path(*v);
  stdfs::path home = home_dir();
  if (home.empty()) return std::nullopt;
  return home / ".local" / "share";
}

stdfs::path program_data() {
  if (auto v = env_nonempty("ProgramData")) return *v;
  return "/var/lib";
}

std::optional<stdfs::path> user_profile() {
  if (auto v = env_nonempty("USERPROFILE")) return stdfs::path(*v);
  stdfs::path home = home_dir();
  if (home.empty()) return std::nullopt;
  return home;
}

stdfs::path program_files() {
  if (auto v = env_nonempty("ProgramFiles")) return *v;
  return "/opt";
}

std::optional<stdfs::path> program_files_x86() {
  if (auto v = env_nonempty("ProgramFiles(x86)")) return stdfs::path(*v);
  return std::nullopt;
}

std::optional<stdfs::path> config_home() {
  if (auto v = env_nonempty("XDG_CONFIG_HOME")) return stdfs::path(*v);
  stdfs::path home = home_dir();
  if (home.empty()) return std::nullopt;
  return home / ".config";
}

std::optional<stdfs::path> documents_dir() {
  stdfs::path home = home_dir();
  if (auto cfg = config_home()) {
    // user-dirs.dirs holds shell-style lines: XDG_DOCUMENTS_DIR="$HOME/Documents"
    auto bytes = platform::fs::read_file(*cfg / "user-dirs.dirs", 1u << 20);
    // An unreadable file is treated as an empty one, which leads to the default below.
    for (const std::string& line : text::split(bytes ? *bytes : std::string(), '\n', false)) {
      constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
      if (!line.starts_with(kKey)) continue;
      std::string value = line.substr(kKey.size());
      // The size check keeps a single quote character from passing as both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (value.starts_with("$HOME")) {
        if (home.empty()) break;
        // With HOME=/home/ann, "$HOME/Papers" loses its first 5 characters and becomes
        // "/home/ann/Papers".
        value = home.native() + value.substr(5);
      }
      if (!value.empty() && value.front() == '/' && value != home.native() && value != home.native() + "/")
        return stdfs::path(value);
      break;  // pointing at $HOME itself means "no documents folder" for XDG; use the default
    }
  }
  if (home.empty()) return std::nullopt;
  return home / "Documents";
}

stdfs::path temp_dir() {
  if (auto v = env_nonempty("TMPDIR")) return *v;
  return "/tmp";
}

namespace {

// The folders whose entries are drives, as a Windows drive letter is one.
// The account's name from the system's user database; "" when it has none. The reentrant form:
// lists run on many workers at once, and getpwuid's one shared answer is not safe among them.
std::string account_name() {
  std::vector<char> buffer(1024);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int r = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer grows from 1024 bytes by fours up to 1 MiB; if even that is too small, the name
    // is given up as "".
    if (r == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (r != 0 || !found || !found->pw_name) return "";
    // pw_name points into buffer, so the name is copied into the returned string before buffer
    // goes.
    return found->pw_name;
  }
}

std::vector<stdfs::path> drive_bases() {
  std::vector<stdfs::path> bases{"/mnt"};
  std::string user = env_nonempty("USER").value_or("");
  if (user.empty()) user = account_name();
  if (!user.empty()) {
    bases.push_back(stdfs::path("/media") / user);
    bases.push_back(stdfs::path("/run/media") / user);
  }
  return bases;
}

}  // namespace

// Works on the path's text alone, without touching the disk: "/mnt/usb/a/b" gives "/mnt/usb",
// while "/mnt" itself (relative path ".") and anything outside the bases give "/".
stdfs::path drive_root_of(const stdfs::path& p) {
  stdfs::path clean = p.lexically_normal();
  for (const auto& base : drive_bases()) {
    auto rel = clean.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "." || *rel.begin() == ".." || rel.is_absolute()) continue;
    return base / *rel.begin();
  }
  return "/";
}

bool drive_is_present(const stdfs::path& root) {
  struct stat st {
  }, up{};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (root == "/") return true;
  if (::stat(root.parent_path().c_str(), &up) != 0) return false;
  // A mounted file system has another device number than its parent folder; a plain directory left
  // under /mnt shares it and counts as absent.
  return st.st_dev != up.st_dev;
}

std::vector<stdfs::path> drive_roots() {
  std::vector<stdfs::path> roots{"/"};
  for (const auto& base : drive_bases()) {
    std::vector<stdfs::path> found;
    std::error_code ec;
    for (stdfs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from ec, so one entry that cannot be examined is skipped without ending the
      // walk.
      std::error_code dec;
      if (it->is_directory(dec)) found.push_back(it->path());
    }
    // Directory order is unspecified; sorting within each base keeps the list stable, with "/"
    // first and the bases in their own order.
    std::sort(found.begin(), found.end());
    roots.insert(roots.end(), found.begin(), found.end());
  }
  return roots;
}

}  // namespace hub::platform
