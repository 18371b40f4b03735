#include "installs/rows.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "common/text.h"
#include "context/config.h"
#include "hubdata/log.h"
#include "installs/records.h"
#include "installs/status_map.h"
#include "installs/unreal.h"
#include "installs/work_folders.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hub::installs {

namespace fs = platform::fs;

namespace {

using Kind = OldPluginCheck::Kind;

fs::path as_path(std::string_view p) { return fs::path(std::string(p)); }

// The project folder of a project plugin folder: two levels up. None when there is no such level.
std::optional<std::string> project_folder_of(std::string_view plugin_folder) {
  auto parts = text::split(plugin_folder, '/', false);
  if (parts.size() < 2) return std::nullopt;
  std::string out = plugin_folder.starts_with('/') ? "/" : "";
  // "/work/Foo/Plugins/Kestrip" loses its last two parts and becomes "/work/Foo".
  // "/Plugins/Kestrip" gives "/", while the relative "Plugins/Kestrip" leaves nothing and gives
  // none.
  for (size_t i = 0; i + 2 < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  if (out.empty()) return std::nullopt;
  return out;
}

// A folder is gone only when it does not exist; one that cannot be looked at is still there.
bool does_not_exist(std::string_view path) {
  auto info = fs::stat(as_path(path));
  // ENOTDIR means that a parent in the path is not a folder, so nothing can exist below it. Other
  // errors, such as a refused permission, do not prove absence.
  return !info && (info.error().not_found() || info.error().code == ENOTDIR);
}

// The newest build of each engine version, chosen once per list from the names it read: the rows
// of one engine version share it, rather than each reading every name of the release list again.
class NewestBuilds {
 public:
  explicit NewestBuilds(const ReleaseList& list) : m_list(list) {}
  const std::optional<BuildChoice>& operator()(std::string_view ue) {
    auto it = m_by_ue.find(ue);
    if (it == m_by_ue.end()) it = m_by_ue.emplace(std::string(ue), newest_plugin_build(m_list.names, ue)).first;
    return it->second;
  }
  // The size that the list gave the build; 0 when it knows none.
  std::uint64_t size_of(const std::optional<BuildChoice>& choice) const {
    return choice ? m_list.size_of(choice->file_name).value_or(0) : 0;
  }

 private:
  const ReleaseList& m_list;
  std::map<std::string, std::optional<BuildChoice>, std::less<>> m_by_ue;
};

InstallRow engine_row(NewestBuilds& newest, std::string_view path, std::string_view ue, const ManagedFolders& managed) {
  const auto& choice = newest(ue);
  return install_row(path, ue, "Unreal Engine " + std::string(ue), choice, managed, newest.size_of(choice));
}

// The Kestrip folder that an old-name folder's path names (by the text alone); none for every other
// path. The file system is asked only about the paths that have one.
std::optional<std::string> old_name_target(std::string_view path);

// The pointer is good only until rows grows; callers use it before they add another row.
InstallRow* row_for(std::vector<InstallRow>& rows, std::string_view path) {
  for (auto& r : rows)
    if (text::iequals_ascii(r.path, path)) return &r;
  return nullptr;
}

// Answers whether it removed any.
bool remove_stale_old_records(const std::vector<InstallRecord>& records) {
  bool removed = false;
  for (const auto& r : records) {
    if (!old_name_target(r.plugin_dir) || old_plugin_target(r.plugin_dir).kind != Kind::gone) continue;
    // Set before the deletion is tried: even when one hive reports an error, the other hive's
    // record may be gone, so the caller has to read again.
    removed = true;
    if (auto error = remove_install_records(r.plugin_dir))
      hubdata::write_hub_log("Skipped the old install record for " + r.plugin_dir +
                             " (the folder is gone, but the record could not be removed: " + *error + ").");
    else
      hubdata::write_hub_log("Removed the old install record for " + r.plugin_dir + " (the folder is gone).");
  }
  return removed;
}

}  // namespace

json::Value to_json(const InstallRow& row) { return json::write_record(row); }

json::Value to_json(const std::vector<InstallRow>& rows) { return json::write_records(rows); }

ManagedFolders::ManagedFolders(const std::vector<InstallRecord>& records) {
  // Folded in the same way as in contains, so a folder matches its record when they differ only in
  // ASCII case.
  for (const auto& r : records) m_folders.insert(text::ascii_lower(r.plugin_dir));
}

bool ManagedFolders::contains(std::string_view folder) const { return m_folders.count(text::ascii_lower(folder)) > 0; }

InstallRow install_row(std::string_view path, std::string_view ue, std::string_view label,
                       const std::optional<BuildChoice>& choice) {
  return install_row(path, ue, label, choice, ManagedFolders(read_install_records()), 0);
}

InstallRow install_row(std::string_view path, std::string_view ue, std::string_view label,
                       const std::optional<BuildChoice>& choice, const ManagedFolders& managed,
                       std::uint64_t download_size) {
  InstallRow r;
  r.path = path;
  r.ue = ue;
  r.label = label;
  const Descriptor descriptor = read_descriptor(path);
  r.installed = descriptor.version;
  if (choice) r.latest = choice->version;
  if (r.installed.empty())
    r.status = "notinstalled";
  else if (!choice)
    r.status = "unknown";
  else if (compare_versions(r.latest, r.installed) == std::strong_ordering::greater)
    r.status = "update";
  else
    r.status = "current";
  r.managed = managed.contains(path);
  r.writable = folder_is_writable(as_path(path));
  r.auto_status = background_status(path);
  if (choice) r.download_size = download_size;
  r.updated = descriptor.updated;
  return r;
}

InstallRow project_row(std::string_view path, std::string_view ue, const std::optional<BuildChoice>& choice) {
  return project_row(path, ue, choice, ManagedFolders(read_install_records()), 0);
}

InstallRow project_row(std::string_view path, std::string_view ue, const std::optional<BuildChoice>& choice,
                       const ManagedFolders& managed, std::uint64_t download_size) {
  auto project = project_folder_of(path);
  std::string label = "Project";
  if (project) {
    auto parts = text::split(*project, '/', false);
    if (!parts.empty()) label = text::utf8_lossy(parts.back());
  }
  InstallRow r = install_row(path, ue, label, choice, managed, download_size);
  if (r.installed.empty() && (!project || !fs::stat(as_path(*project)))) r.status = "missing";
  return r;
}

namespace {

std::optional<std::string> old_name_target(std::string_view path) {
  const std::string_view t = platform::without_trailing_separators(path);
  const auto parts = text::split(t, '/', true);
  const size_t n = parts.size();
  bool plain = std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; });
  // At least three parts keep the lookups of is(2) and is(3) in range; is(4) has its own check
  // below.
  if (n < 3 || !plain || !text::iequals_ascii(parts[n - 1], "Ormandel")) return std::nullopt;
  // "/UE/Engine/Plugins/Ormandel" has 27 characters; 27 - 8 - 1 = 18 leaves "/UE/Engine/Plugins".
  std::string parent(t.substr(0, t.size() - parts[n - 1].size() - 1));
  auto is = [&](size_t from_end, const char* name) { return text::iequals_ascii(parts[n - from_end], name); };
  std::optional<std::string> target;
  // The engine forms must be tested before the bare Plugins form. Otherwise
  // "/UE/Engine/Plugins/Ormandel" would lead to "/UE/Engine/Plugins/Kestrip", which
  // is_plugin_folder accepts as a project's folder, instead of the one under Marketplace.
  if (n >= 4 && is(2, "Marketplace") && is(3, "Plugins") && is(4, "Engine"))
    target = parent + "/Kestrip";
  else if (is(2, "Plugins") && is(3, "Engine"))
    target = parent + "/Marketplace/Kestrip";
  else if (is(2, "Plugins"))
    target = parent + "/Kestrip";
  // Turns away what the part tests let through, such as the relative "Foo/Plugins/Ormandel".
  if (!target || !is_plugin_folder(*target)) return std::nullopt;
  return target;
}

}  // namespace

OldPluginCheck old_plugin_target(std::string_view path) {
  const auto target = old_name_target(path);
  if (target) {
    // The descriptor file decides: an old-name folder that exists without it is neither replaced
    // nor gone, and ends as other, which leaves its record alone.
    if (fs::is_file(as_path(path) / "Ormandel.uplugin")) return {Kind::replace, *target};
    // Gone needs the drive to be there: a folder on an unplugged disk is left alone.
    if (platform::drive_is_present(platform::drive_root_of(as_path(path))) && does_not_exist(path))
      return {Kind::gone, ""};
    return {Kind::other, ""};
  }
  if (is_plugin_folder(path) && fs::is_dir(as_path(path))) return {Kind::present, ""};
  return {Kind::other, ""};
}

std::vector<InstallRow> list_engine_rows(const context::BuildConfig& config, std::chrono::milliseconds release_limit) {
  const auto list = list_release_files(config, release_limit);
  NewestBuilds newest(list);
  auto records = read_install_records();
  // Read again only when the clean-up changed them.
  if (remove_stale_old_records(records)) records = read_install_records();
  const ManagedFolders managed(records);
  const auto engines = discover_engines();

  std::vector<std::pair<std::string, std::string>> entries;
  std::set<std::string> seen;
  for (const auto& e : engines) {
    std::string root(platform::without_trailing_separators(e.root));
    if (root == "/") root.clear();  // the joint's separator is added below
    std::string path = root + "/Engine/Plugins/Marketplace/Kestrip";
    seen.insert(text::unicode_lower(path));
    entries.emplace_back(std::move(path), e.ue);
  }
  for (const auto& r : records) {
    if (!is_engine_plugin_path(r.plugin_dir) || old_plugin_target(r.plugin_dir).kind != Kind::present) continue;
    if (seen.insert(text::unicode_lower(r.plugin_dir)).second) entries.emplace_back(r.plugin_dir, r.ue);
  }

  std::vector<InstallRow> rows;
  for (const auto& [path, ue] : entries) rows.push_back(engine_row(newest, path, ue, managed));

  for (const auto& r : records) {
    if (!old_name_target(r.plugin_dir)) continue;  // only an old-name folder is replaced
    auto check = old_plugin_target(r.plugin_dir);
    if (check.kind != Kind::replace || !is_engine_plugin_path(check.target)) continue;
    if (InstallRow* row = row_for(rows, check.target)) {
      row->replaces = r.plugin_dir;
    } else {
      rows.push_back(engine_row(newest, check.target, r.ue, managed));
      rows.back().replaces = r.plugin_dir;
    }
  }

  std::stable_sort(rows.begin(), rows.end(), [](const InstallRow& a, const InstallRow& b) {
    return compare_versions(a.ue, b.ue) == std::strong_ordering::greater;
  });
  return rows;
}

namespace {
InstallRow listed_project_row(NewestBuilds& newest, std::string_view path, std::string_view ue,
                              const ManagedFolders& managed) {
  const auto& choice = newest(ue);
  return project_row(path, ue, choice, managed, newest.size_of(choice));
}
}  // namespace

std::vector<InstallRow> list_project_rows(const context::BuildConfig& config, std::chrono::milliseconds release_limit) {
  const auto list = list_release_files(config, release_limit);
  NewestBuilds newest(list);
  const auto records = read_install_records();
  const ManagedFolders managed(records);

  std::vector<InstallRow> rows;
  for (const auto& r : records) {
    if (is_engine_plugin_path(r.plugin_dir) || !is_plugin_folder(r.plugin_dir)) continue;
    rows.push_back(listed_project_row(newest, r.plugin_dir, r.ue, managed));
  }
  for (const auto& r : records) {
    if (!old_name_target(r.plugin_dir)) continue;  // only an old-name folder is replaced
    auto check = old_plugin_target(r.plugin_dir);
    if (check.kind != Kind::replace || is_engine_plugin_path(check.target)) continue;
    if (InstallRow* row = row_for(rows, check.target)) {
      row->replaces = r.plugin_dir;
    } else {
      rows.push_back(listed_project_row(newest, check.target, r.ue, managed));
      rows.back().replaces = r.plugin_dir;
    }
  }
  return rows;
}

}  // namespace hub::installs
