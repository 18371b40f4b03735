#include "hubdata/settings.h"

#include <ctime>
#include <mutex>

#include "common/text.h"
#include "hubdata/data_dir.h"
#include "platform/fs.h"

namespace hub::hubdata {

namespace fs = platform::fs;

namespace {

std::mutex& settings_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

enum class Field { b_kestrip, b_hub, b_windows, b_minimized, t_catalog, t_projects, t_apps, b_setup };
struct Key {
  std::string_view name;
  Field field;
};
constexpr Key kKeys[] = {
    {"auto_update_kestrip", Field::b_kestrip}, {"auto_update_hub", Field::b_hub},
    {"start_with_windows", Field::b_windows},  {"start_minimized", Field::b_minimized},
    {"catalog_path", Field::t_catalog},        {"projects_dir", Field::t_projects},
    {"apps_catalog_url", Field::t_apps},       {"setup_done", Field::b_setup},
};

bool* bool_field(Settings& s, Field f) {
  switch (f) {
    case Field::b_kestrip:
      return &s.auto_update_kestrip;
    case Field::b_hub:
      return &s.auto_update_hub;
    case Field::b_windows:
      return &s.start_with_windows;
    case Field::b_minimized:
      return &s.start_minimized;
    case Field::b_setup:
      return &s.setup_done;
    default:
      return nullptr;
  }
}

std::string* text_field(Settings& s, Field f) {
  switch (f) {
    case Field::t_catalog:
      return &s.catalog_path;
    case Field::t_projects:
      return &s.projects_dir;
    case Field::t_apps:
      return &s.apps_catalog_url;
    default:
      return nullptr;
  }
}

// Sets one field from a JSON value of its type; false for any other type (null included).
bool set_field(Settings& s, Field f, const json::Value& v) {
  if (bool* b = bool_field(s, f)) {
    if (!v.is_boolean()) return false;
    *b = v.get<bool>();
    return true;
  }
  std::string* t = text_field(s, f);
  if (!t || !v.is_string()) return false;
  *t = v.get<std::string>();
  return true;
}

std::string save_error(const OsError& e) { return "Could not save the settings (" + e.text() + ")"; }

Status save_locked(const Settings& s) {
  auto dir = hub_data_dir();
  if (!dir) return fail("LOCALAPPDATA is not set");
  if (auto r = fs::create_directories(*dir); !r) return fail(save_error(r.error()));
  auto file = *dir / "hub.json";
  auto tmp = *dir / "hub.json.tmp";
  if (auto r = fs::write_file(tmp, settings_file_text(s), fs::Flush::yes); !r) return fail(save_error(r.error()));
  // A folder in hub.json's place (which reads as the defaults) is moved aside, so that the save
  // can still land; nothing in it is deleted.
  if (fs::is_dir(file)) {
    auto aside = *dir / ("hub.json.folder-" + std::to_string(std::time(nullptr)));
    (void)fs::rename_no_replace(file, aside);
  }
  if (auto r = fs::rename_replace(tmp, file); !r) return fail(save_error(r.error()));
  return {};
}

}  // namespace

json::Value to_json(const Settings& s) {
  json::Value o = json::Value::object();
  o["auto_update_kestrip"] = s.auto_update_kestrip;
  o["auto_update_hub"] = s.auto_update_hub;
  o["start_with_windows"] = s.start_with_windows;
  o["start_minimized"] = s.start_minimized;
  o["catalog_path"] = s.catalog_path;
  o["projects_dir"] = s.projects_dir;
  o["apps_catalog_url"] = s.apps_catalog_url;
  o["setup_done"] = s.setup_done;
  return o;
}

std::string settings_file_text(const Settings& s) { return json::dump_indented(to_json(s)); }

std::optional<Settings> parse_settings(std::string_view bytes) {
  // Only the eight known keys must not repeat; other keys are skipped with their values.
  auto known = [](std::string_view key) {
    for (const Key& k : kKeys)
      if (k.name == key) return true;
    return false;
  };
  auto v =
      json::parse(bytes, {.bom = json::Bom::invalid, .duplicate_keys_invalid = true, .unique_top_level_key = known});
  if (!v) return std::nullopt;
  Settings s;
  if (v->is_array()) {
    if (v->size() > std::size(kKeys)) return std::nullopt;
    for (size_t i = 0; i < v->size(); ++i)
      if (!set_field(s, kKeys[i].field, (*v)[i])) return std::nullopt;
    return s;
  }
  if (!v->is_object()) return std::nullopt;
  for (const Key& k : kKeys) {
    const json::Value* m = json::member(*v, k.name);
    if (m && !set_field(s, k.field, *m)) return std::nullopt;
  }
  return s;
}

std::optional<std::filesystem::path> settings_path() {
  auto dir = hub_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "hub.json";
}

Settings load_settings() {
  auto file = settings_path();
  if (!file) return {};
  auto bytes = fs::read_file(*file, 1u << 20);
  if (!bytes) return {};
  return parse_settings(*bytes).value_or(Settings{});
}

Status save_settings(const Settings& s) {
  std::lock_guard lock(settings_mutex());
  return save_locked(s);
}

Status update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex());
  Settings s = load_settings();
  change(s);
  return save_locked(s);
}

}  // namespace hub::hubdata
