#include "installs/records.h"

#include <memory>
#include <set>

#include "common/json.h"
#include "common/text.h"
#include "installs/json_files.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace hub::installs {

namespace fs = platform::fs;
namespace reg = platform::registry;
using reg::Hive;

namespace {

constexpr char kSep = '/';

struct HiveLabel {
  Hive hive;
  const char* label;
};
constexpr HiveLabel kHives[] = {{Hive::local_machine, "HKLM"}, {Hive::current_user, "HKCU"}};

// The record key of a folder. A blank folder text would name the Installs key itself, whose
// deletion takes every record with it: it names no record.
std::optional<std::string> record_key_path(std::string_view folder) {
  if (text::trim_unicode(folder).empty()) return std::nullopt;
  return std::string(kInstallsKey) + "\\" + record_key_name(folder);
}

// The final form of an existing path, as the system resolves it.
std::optional<std::string> resolved(std::string_view path) {
  if (path.empty()) return std::nullopt;
  auto real = fs::real_path(std::string(path));
  if (!real) return std::nullopt;
  return real->string();
}

}  // namespace

std::string record_key_name(std::string_view folder) {
  std::string out(folder);
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\') c = '_';
  return out;
}

std::string path_key(std::string_view path) {
  const std::string p = resolved(path).value_or(std::string(path));
  return text::unicode_lower(platform::without_trailing_separators(p));
}

bool is_engine_plugin_path(std::string_view path) {
  return text::unicode_lower(path).find("/engine/plugins/marketplace/") != std::string::npos;
}

bool is_plugin_folder(std::string_view path) {
  if (!path.starts_with(kSep)) return false;
  auto parts = text::split(path, kSep, false);
  for (const auto& part : parts)
    if (part == "." || part == "..") return false;
  const size_t n = parts.size();
  if (n < 2 || !text::iequals_ascii(parts[n - 1], "Kestrip")) return false;
  if (text::iequals_ascii(parts[n - 2], "Plugins")) return true;
  return n >= 4 && text::iequals_ascii(parts[n - 2], "Marketplace") && text::iequals_ascii(parts[n - 3], "Plugins") &&
         text::iequals_ascii(parts[n - 4], "Engine");
}

void write_install_record(std::string_view folder, std::string_view ue, std::string_view plugin_version) {
  auto key = record_key_path(folder);
  if (!key) return;
  for (const auto& [hive, label] : kHives) {
    // One write, so that a kill leaves the record before or after it, never a part of it; made
    // with its key, so that a sweep of empty keys never takes the key before it is filled.
    // Nothing is reported.
    bool made = false;
    (void)reg::create_key_and_set_strings(
        hive, *key, {{"PluginDir", folder}, {"UEVersion", ue}, {"Version", plugin_version}}, made);
    if (made) return;
  }
}

void sweep_install_records() {
  for (const auto& [hive, label] : kHives) reg::sweep_subkeys(hive, kInstallsKey);
}

std::vector<InstallRecord> read_install_records() {
  std::vector<InstallRecord> out;
  std::set<std::string> seen;
  for (const auto& [hive, label] : kHives) {
    // One reading per record: the lists read every record for every list they build.
    auto keys = reg::subkeys_with_values(hive, kInstallsKey);
    if (!keys) continue;
    for (const auto& key : *keys) {
      // A key that cannot be read reads as one without values, and is skipped below.
      const std::string* dir = key.value("PluginDir");
      const std::string* ue = key.value("UEVersion");
      InstallRecord r{dir ? *dir : std::string(), ue ? *ue : std::string()};
      if (r.plugin_dir.empty()) continue;
      if (!seen.insert(text::unicode_lower(r.plugin_dir)).second) continue;
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::optional<std::string> remove_install_records(std::string_view folder) {
  sweep_install_records();
  std::optional<std::string> failure;
  for (const auto& [hive, label] : kHives) {
    auto keys = reg::subkeys_with_values(hive, kInstallsKey);
    if (!keys) continue;
    std::vector<std::string> matching;
    for (const auto& key : *keys) {
      const std::string* dir = key.value("PluginDir");
      if (dir && text::iequals_ascii(*dir, folder)) matching.push_back(key.name);
    }
    for (const auto& name : matching) {
      if (auto r = reg::delete_tree(hive, std::string(kInstallsKey) + "\\" + name); !r)
        failure = std::string(label) + ": " + r.error().text();
    }
  }
  return failure;
}

void forget_install_record(std::string_view folder) {
  auto key = record_key_path(folder);
  if (!key) return;
  sweep_install_records();
  for (const auto& [hive, label] : kHives) (void)reg::delete_tree(hive, *key);
}

std::string plugin_version_at(std::string_view folder) {
  auto doc = read_json_file(fs::path(std::string(folder)) / "Kestrip.uplugin");
  if (!doc) return "";
  return json::string_member(*doc, "VersionName").value_or("");
}

Descriptor read_descriptor(std::string_view folder) {
  const auto file = fs::path(std::string(folder)) / "Kestrip.uplugin";
  Descriptor d;
  std::optional<fs::Info> info;
  if (auto read = fs::read_file_and_info(file, kMaxJsonFileBytes)) {
    info = read->info;
    if (auto doc = parse_json_file(read->bytes)) d.version = json::string_member(*doc, "VersionName").value_or("");
  } else if (auto st = fs::stat(file)) {
    info = *st;  // a file that cannot be read can still have a time
  }
  if (info && info->mtime_sec > 0) d.updated = info->mtime_sec;
  return d;
}

}  // namespace hub::installs
