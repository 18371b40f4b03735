/*
 * Finds installed Unreal Engines through the registry, the launcher's list, the user's registered
 * builds and the usual folders. The sources append to one list in turn; after the machine key's
 * entries, a root that is already listed is skipped, so the earlier source decides its place and
 * spelling. Those later sources also need a version from the engine's Build.version file. The
 * remaining functions read a project's engine association and tell a version from an identifier.
 */
#include "installs/unreal.h"

#include <unordered_set>

#include "common/json.h"
#include "common/locked.h"
#include "common/text.h"
#include "hubdata/log.h"
#include "installs/json_files.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace hub::installs {

namespace fs = platform::fs;
namespace reg = platform::registry;

namespace {

constexpr std::string_view kEngineKey = "SOFTWARE\\EpicGames\\Unreal Engine";
constexpr std::string_view kBuildsKey = "Software\\Epic Games\\Unreal Engine\\Builds";

struct EngineSourcesSeam;
TestOverride<EngineSources>& sources_override() { return test_override<EngineSources, EngineSourcesSeam>(); }

// The form in which two engine roots are the same engine.
std::string root_key(std::string_view root) { return text::unicode_lower(platform::without_trailing_separators(root)); }

// The list being built with the keys of its roots: the duplicate test of a candidate is one
// look-up, not a lower-casing of every root found so far.
class Found {
 public:
  // Keeps a reference, so the list must outlive this object. Entries may only be appended
  // meanwhile, because keys already taken are not refreshed.
  explicit Found(std::vector<EngineInstall>& list) : m_list(list) {}
  std::vector<EngineInstall>& list() { return m_list; }
  bool listed(const std::string& key) {
    // Catches up with the entries appended since the last call, including those from before the
    // first one. With two entries from the machine key, the first call adds both keys, and the
    // next adds none unless the list has grown.
    for (; m_keyed < m_list.size(); ++m_keyed) m_keys.insert(root_key(m_list[m_keyed].root));
    return m_keys.count(key) > 0;
  }

 private:
  std::vector<EngineInstall>& m_list;
  std::unordered_set<std::string> m_keys;
  std::size_t m_keyed = 0;  // the entries whose keys are in m_keys
};

void add_root(Found& found, std::string_view candidate);
void scan_folder(Found& found, const std::filesystem::path& folder);

void from_machine_key(std::vector<EngineInstall>& list) {
  auto names = reg::subkey_names(reg::Hive::local_machine, kEngineKey);
  if (!names) return;
  for (const auto& name : *names) {
    const std::string key = std::string(kEngineKey) + "\\" + name;
    if (!reg::open_key(reg::Hive::local_machine, key)) continue;
    auto dir = reg::get_string(reg::Hive::local_machine, key, "InstalledDirectory");
    // The subkey's name serves as the engine version, and the folder is not looked at on disk.
    if (dir && !dir->empty()) list.push_back({name, *dir});
  }
}

void from_launcher_file(Found& found, const std::filesystem::path& program_data) {
  auto doc = read_json_file(program_data / "Epic" / "UnrealEngineLauncher" / "LauncherInstalled.dat");
  if (!doc) return;
  const json::Value* apps = json::member(*doc, "InstallationList");
  if (!apps || !apps->is_array()) return;
  for (const auto& app : *apps) {
    auto name = json::string_member(app, "AppName");
    if (!name || name->size() < 3 || !name->starts_with("UE_")) continue;
    auto location = json::string_member(app, "InstallLocation");
    if (!location || location->empty()) continue;
    // The version comes from the engine's own file and not from AppName, so a launcher entry whose
    // folder is gone yields "" and is dropped.
    std::string ue = read_engine_version(*location);
    if (ue.empty() || found.listed(root_key(*location))) continue;
    found.list().push_back({std::move(ue), *location});
  }
}

void from_custom_builds(Found& found) {
  // One reading of the list for all its builds (Install.ini is read whole each time).
  auto builds = reg::string_values(reg::Hive::current_user, kBuildsKey);
  if (!builds) return;
  // Only the folder is used; add_root reads the version from it.
  for (const auto& [id, dir] : *builds) add_root(found, dir);
}

void add_root(Found& found, std::string_view candidate) {
  // Its path would reach the rows and the records as another path; it is left out, and the log
  // says why.
  if (!text::is_valid_utf8(candidate)) {
    hubdata::write_hub_log("Skipped the Unreal Engine at " + text::utf8_lossy(candidate) +
                           " (its path is not valid UTF-8 text).");
    return;
  }
  // Outer blanks go first, then quotes, then trailing separators, which only come to the end once
  // the quotes are off: "D:\UE_5.4\" in quotes becomes D:\UE_5.4.
  std::string_view c = text::trim_unicode(candidate);
  while (!c.empty() && c.front() == '"') c.remove_prefix(1);
  while (!c.empty() && c.back() == '"') c.remove_suffix(1);
  c = platform::without_trailing_separators(c);
  if (c.empty()) return;
  // Duplicates are known before any file is read.
  if (found.listed(text::unicode_lower(c))) return;
  std::string ue = read_engine_version(c);
  if (ue.empty()) return;
  // The trimmed path is stored with its letter case kept; lower case is for the comparison only.
  found.list().push_back({std::move(ue), std::string(c)});
}

void scan_folder(Found& found, const std::filesystem::path& folder) {
  auto entries = fs::list_dir(folder);
  // A folder that cannot be listed adds nothing; most of the places tried need not exist on a
  // given machine.
  if (!entries) return;
  for (const auto& entry : *entries) {
    // The lossy text serves the name test alone. The path handed on keeps its original form, so
    // that add_root can notice invalid UTF-8 and log it.
    std::string name = text::utf8_lossy(entry);
    if (name.size() < 3 || !name.starts_with("UE_")) continue;
    add_root(found, (folder / entry).native());
  }
}

}  // namespace

EngineSources engine_sources() {
  if (auto sources = sources_override().get()) return *sources;
  return {platform::program_data(), platform::drive_roots(), platform::user_profile()};
}

void set_engine_sources_for_testing(std::optional<EngineSources> sources) {
  sources_override().set(std::move(sources));
}

std::vector<EngineInstall> discover_engines(const EngineSources& sources) {
  std::vector<EngineInstall> list;
  Found found(list);
  // Goes straight into the list and must come first: found takes up these roots at its first
  // look-up, so the later sources do not repeat them.
  from_machine_key(list);
  from_launcher_file(found, sources.program_data);
  from_custom_builds(found);
  for (const auto& drive : sources.drive_roots) {
    scan_folder(found, drive / "Epic Games");
    scan_folder(found, drive / "Program Files" / "Epic Games");
  }
  if (sources.user_profile) scan_folder(found, *sources.user_profile / "Epic Games");
  return list;
}

void add_engine_root(std::vector<EngineInstall>& list, std::string_view candidate) {
  // The keys live only as long as this object, so each call lower-cases the listed roots afresh
  // when it reaches the duplicate test.
  Found found(list);
  add_root(found, candidate);
}

void scan_engine_folder(std::vector<EngineInstall>& list, const std::filesystem::path& folder) {
  Found found(list);
  scan_folder(found, folder);
}

std::string read_engine_version(std::string_view root) {
  auto doc = read_json_file(std::filesystem::path(std::string(root)) / "Engine" / "Build" / "Build.version");
  if (!doc) return "";
  auto major = json::i64_member(*doc, "MajorVersion");
  auto minor = json::i64_member(*doc, "MinorVersion");
  // Both numbers are required: 5 and 4 give "5.4". A patch number is not read.
  if (!major || !minor) return "";
  return std::to_string(*major) + "." + std::to_string(*minor);
}

std::string read_engine_association(const std::filesystem::path& project_file) {
  auto doc = read_json_file(project_file);
  if (!doc) return "";
  return json::string_member(*doc, "EngineAssociation").value_or("");
}

bool looks_like_version(std::string_view association) {
  // "5.4" counts as a version; an identifier in braces, a text without a dot and an empty
  // association do not.
  return association.find('.') != std::string_view::npos && !association.starts_with('{');
}

}  // namespace hub::installs
