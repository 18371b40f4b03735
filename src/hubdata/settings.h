#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/record.h"
#include "common/result.h"
#include "hubdata/data_dir.h"

namespace hub::hubdata {

struct Settings {
  bool auto_update_kestrip = true;
  bool auto_update_hub = true;
  bool start_with_windows = true;
  bool start_minimized = true;
  std::string catalog_path;
  std::string projects_dir;
  std::string apps_catalog_url;
  bool setup_done = false;

  bool operator==(const Settings&) const = default;
};

// hub.json's keys, in the file's order.
constexpr auto record_fields(const Settings*) {
  return std::to_array<json::Field<Settings>>({
      {"auto_update_kestrip", &Settings::auto_update_kestrip},
      {"auto_update_hub", &Settings::auto_update_hub},
      {"start_with_windows", &Settings::start_with_windows},
      {"start_minimized", &Settings::start_minimized},
      {"catalog_path", &Settings::catalog_path},
      {"projects_dir", &Settings::projects_dir},
      {"apps_catalog_url", &Settings::apps_catalog_url},
      {"setup_done", &Settings::setup_done},
  });
}

json::Value to_json(const Settings& s);
// The strict reading of hub.json's bytes; any fault gives none.
std::optional<Settings> parse_settings(std::string_view bytes);
// The exact bytes hub.json holds for a record.
std::string settings_file_text(const Settings& s);

std::optional<std::filesystem::path> settings_path();

// Never fails: whatever goes wrong gives the defaults.
Settings load_settings();
Status save_settings(const Settings& s);
// Load, change and save as one step under the process-wide settings lock, so that two writers
// never lose each other's change. The change sees the record as loaded.
Status update_settings(const std::function<void(Settings&)>& change);

}  // namespace hub::hubdata
