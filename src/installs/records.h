#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Plugin folders and the install records: every folder the program installed Kestrip into has one
// registry key under Software\Skarnel\Kestrip\Installs, in the machine hive when that can be
// written, else in the user's. The registry is the store; nothing here keeps state between calls.
//
// A plugin folder is <engine root>/Engine/Plugins/Marketplace/Kestrip or
// <project folder>/Plugins/Kestrip. Paths are texts kept exactly as given.
namespace hub::installs {

inline constexpr std::string_view kInstallsKey = "Software\\Skarnel\\Kestrip\\Installs";

// A record as read: the texts of its PluginDir and UEVersion values.
struct InstallRecord {
  std::string plugin_dir;
  std::string ue;
  bool operator==(const InstallRecord&) const = default;
};

// The folder text with every "/", ":" and "\" turned into "_"; letter case kept.
std::string record_key_name(std::string_view folder);

// The form in which two spellings of one folder compare equal: the resolved path when the folder
// exists (else the text as given), trailing separators removed, lower-cased (full Unicode).
std::string path_key(std::string_view path);

// Whether the text lies in an engine's plugin folder ("/engine/plugins/marketplace/" in any case).
bool is_engine_plugin_path(std::string_view path);

// The text test of a plugin folder: absolute, no "." or ".." part, last part Kestrip, under a
// Plugins folder (project form) or under Engine/Plugins/Marketplace (engine form); case ignored.
bool is_plugin_folder(std::string_view path);

// Writes the record in the first hive whose key can be created (machine, then user). Silent.
void write_install_record(std::string_view folder, std::string_view ue, std::string_view plugin_version);

// Clears away what writes of records that a kill ended left in both hives, in keys that may never
// be written again: the temporaries of their values files and keys that were made but never filled.
// Done at start and whenever records are forgotten; silent.
void sweep_install_records();

// Both hives' records, machine first, each hive in enumeration order; records without PluginDir
// are skipped, and of two whose PluginDir differ only in letter case the first is kept.
std::vector<InstallRecord> read_install_records();

// Deletes every record whose PluginDir equals the folder ignoring ASCII case, whatever its key
// name. None, or "HKLM: {error}" / "HKCU: {error}" of the last deletion that failed.
std::optional<std::string> remove_install_records(std::string_view folder);

// Deletes the record that write_install_record made for exactly this folder text, in both hives.
// Silent. A blank folder text names no record and deletes nothing.
void forget_install_record(std::string_view folder);

// VersionName of the folder's Kestrip.uplugin, or "" when it cannot be read as a JSON string.
std::string plugin_version_at(std::string_view folder);

// What a row shows of the folder's Kestrip.uplugin, from one opening of the file: the version as
// plugin_version_at reads it, and the file's last write in Unix seconds (0 when its metadata
// cannot be read or the time lies before 1970).
struct Descriptor {
  std::string version;
  std::int64_t updated = 0;
};
Descriptor read_descriptor(std::string_view folder);

}  // namespace hub::installs
