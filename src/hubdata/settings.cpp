#include "hubdata/settings.h"

#include <ctime>

#include "common/locked.h"
#include "common/text.h"
#include "hubdata/data_dir.h"
#include "platform/fs.h"

namespace hub::hubdata {

namespace fs = platform::fs;

namespace {

// hub.json's writers, one at a time.
struct SettingsFile {};
Locked<SettingsFile>& settings_file() { return process_wide<SettingsFile>(); }

// A hub.json larger than this is not read (it gives the defaults, as an unreadable file does) and
// not overwritten either: what the user keeps there is theirs to look at, not ours to drop.
constexpr std::uint64_t kSettingsCap = 64ull << 20;

std::string save_error(const OsError& e) { return "Could not save the settings (" + e.text() + ")"; }

Status save_locked(const Settings& s) {
  auto dir = hub_data_dir();
  if (!dir) return fail("LOCALAPPDATA is not set");
  if (auto r = fs::create_directories(*dir); !r) return fail(save_error(r.error()));
  auto file = *dir / "hub.json";
  auto tmp = *dir / "hub.json.tmp";
  if (auto info = fs::stat(file); info && info->is_file && info->size > kSettingsCap)
    return fail(save_error(
        plain_error("hub.json is larger than " + std::to_string(kSettingsCap >> 20) + " MB, so it was left as it is")));
  // A folder in hub.json's place (which reads as the defaults) is moved aside, so that the save
  // can still land; nothing in it is deleted.
  if (fs::is_dir(file)) {
    auto aside = *dir / ("hub.json.folder-" + std::to_string(std::time(nullptr)));
    (void)fs::rename_no_replace(file, aside);
  }
  // hub.json.tmp is made new, so that a link standing at that name is neither written through nor
  // renamed into hub.json's place.
  if (auto r = fs::write_file_atomic(file, tmp, settings_file_text(s)); !r) return fail(save_error(r.error()));
  return {};
}

}  // namespace

json::Value to_json(const Settings& s) { return json::write_record(s); }

std::string settings_file_text(const Settings& s) { return json::dump_indented(to_json(s)); }

std::optional<Settings> parse_settings(std::string_view bytes) {
  // Only the record's own keys must not repeat; other keys are skipped with their values, whatever
  // those hold.
  auto v = json::parse(bytes, {.bom = json::Bom::invalid,
                               .duplicate_keys_invalid = true,
                               .unique_top_level_key = json::is_record_key<Settings>,
                               .keep_top_level_key = json::is_record_key<Settings>});
  if (!v) return std::nullopt;
  auto s = json::read_record<Settings>(*v);
  if (!s) return std::nullopt;
  return *s;
}

std::optional<std::filesystem::path> settings_path() {
  auto dir = hub_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "hub.json";
}

Settings load_settings() {
  auto file = settings_path();
  if (!file) return {};
  auto bytes = fs::read_file(*file, kSettingsCap);
  if (!bytes) return {};
  return parse_settings(*bytes).value_or(Settings{});
}

Status save_settings(const Settings& s) {
  auto writing = settings_file().lock();
  return save_locked(s);
}

Status update_settings(const std::function<void(Settings&)>& change) {
  auto writing = settings_file().lock();
  Settings s = load_settings();
  change(s);
  return save_locked(s);
}

}  // namespace hub::hubdata
