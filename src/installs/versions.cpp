/*
 * Picks the newest release file out of a list of names. Each picker first drops names of the wrong
 * shape, then cuts the version out and hands it to offer, which ranks it through compare_versions.
 * The shape check is strict, while the number reading under it is lenient and turns unreadable
 * pieces into 0. No state is kept between calls, but the order of the names decides ties.
 */
#include "installs/versions.h"

#include "common/text.h"

namespace hub::installs {

namespace {

constexpr std::string_view kPluginPrefix = "Kestrip_v";
constexpr std::string_view kZip = ".zip";
constexpr std::string_view kEngineMark = "_UE";

// An unsigned 32-bit decimal with one optional leading "+"; none for anything else.
std::optional<std::uint32_t> read_piece(std::string_view piece) {
  // Trimming comes before the sign, so " +5 " reads as 5 while "+ 5" and "++5" give none.
  piece = text::trim_unicode(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n is at most 4294967295 before the next multiplication and the
    // 64-bit sum cannot wrap.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Names that could be read as paths, or that hold "..", are never builds.
bool plain_file_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// Keeps the first of equal versions: a later name wins only with a strictly greater one.
void offer(std::optional<BuildChoice>& choice, std::string_view name, std::string_view version) {
  // 1.10.0 replaces 1.9.0, but 1.2.0 does not replace an earlier 1.2.
  if (!choice || compare_versions(version, choice->version) == std::strong_ordering::greater)
    choice = BuildChoice{std::string(name), std::string(version)};
}

}  // namespace

VersionParts version_parts(std::string_view version) {
  std::uint32_t parts[3] = {0, 0, 0};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = version.find('.', start);
    // After a trailing dot start equals the size, which substr accepts: the piece is empty and
    // counts 0.
    std::string_view piece =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An unreadable piece does not stop the loop: "5.4-rc.2" gives 5, 0, 2.
    if (auto n = read_piece(piece)) parts[i] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {parts[0], parts[1], parts[2]};
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  return version_parts(a) <=> version_parts(b);
}

bool is_build_version(std::string_view v) {
  if (v.empty() || v.front() == '.' || v.back() == '.') return false;
  char prev = 0;
  for (char c : v) {
    if (c == '.' && prev == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
    prev = c;
  }
  return true;
}

bool is_plugin_build_name(std::string_view name) {
  if (!plain_file_name(name)) return false;
  if (name.size() < kPluginPrefix.size() + kZip.size() || !name.starts_with(kPluginPrefix) || !name.ends_with(kZip))
    return false;
  std::string_view middle = name.substr(kPluginPrefix.size(), name.size() - kPluginPrefix.size() - kZip.size());
  size_t mark = middle.find(kEngineMark);
  if (mark == std::string_view::npos) return false;
  // The split is at the first mark; a second one would leave letters in the engine part, which
  // fails the check.
  return is_build_version(middle.substr(0, mark)) && is_build_version(middle.substr(mark + kEngineMark.size()));
}

std::optional<BuildChoice> newest_plugin_build(const std::vector<std::string>& names, std::string_view ue) {
  const std::string suffix = std::string(kEngineMark) + std::string(ue) + std::string(kZip);
  std::optional<BuildChoice> choice;
  for (const auto& name : names) {
    if (!is_plugin_build_name(name) || !std::string_view(name).ends_with(suffix)) continue;
    // Finds the prefix's own "_v": in "Kestrip_v1.2.0_UE5.4.zip" v is 7 and mark 14, so five
    // characters from 9 give "1.2.0".
    size_t v = name.find("_v");
    size_t mark = name.find(kEngineMark, v + 2);
    offer(choice, name, std::string_view(name).substr(v + 2, mark - v - 2));
  }
  return choice;
}

std::optional<BuildChoice> newest_app_package(const std::vector<std::string>& names, std::string_view prefix,
                                              std::string_view suffix) {
  std::optional<BuildChoice> choice;
  for (const auto& name : names) {
    std::string_view n = name;
    if (!plain_file_name(n)) continue;
    // The extra 1 demands a version character. The size test also stops an overlap: with "app-"
    // and "-x.zip", "app-x.zip" matches both ends, and the length below would wrap.
    if (n.size() < prefix.size() + suffix.size() + 1 || !n.starts_with(prefix) || !n.ends_with(suffix)) continue;
    std::string_view version = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
    if (!is_build_version(version)) continue;
    offer(choice, name, version);
  }
  return choice;
}

}  // namespace hub::installs
