#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

// The registry, emulated by a file-backed store of our own. Key paths are written as on Windows,
// names separated by "\" ("Software\Skarnel\Kestrip\Installs"); key and value names compare
// without regard to case and keep the case they were created with. Only string values exist.
// Errors carry Windows' codes: 2 (not found), 5 (access denied), 87 (a name too long).
//
// Two places are bridged to what a Linux desktop uses for the same purpose:
//   HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, value "Skarnel Hub":
//     the XDG autostart entry $XDG_CONFIG_HOME/autostart/skarnel-hub.desktop;
//   HKEY_CURRENT_USER\Software\Epic Games\Unreal Engine\Builds (read-only):
//     Unreal Engine's own ~/.config/Epic/UnrealEngine/Install.ini, section [Installations].
namespace hub::platform::registry {

enum class Hive { current_user, local_machine };

// Creates the key (and its parents) when missing and opens it for writing.
SysStatus create_key(Hive hive, std::string_view key);
// Opens an existing key for reading.
SysStatus open_key(Hive hive, std::string_view key);
SysResult<std::string> get_string(Hive hive, std::string_view key, std::string_view name);
// The key must exist (create_key first), as with an open Windows key.
SysStatus set_string(Hive hive, std::string_view key, std::string_view name, std::string_view value);
// Several values of one key in one write of its store: a reader, or the next run after a kill,
// finds the key with all of them or with none of them changed (the Run value, kept in the autostart
// entry, is written apart). The key must exist.
SysStatus set_strings(Hive hive, std::string_view key,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> values);
// create_key, then set_strings, in one hold of the store's writers, so that sweep_subkeys never
// comes between them. made tells whether the key was made (else the failure is create_key's).
SysStatus create_key_and_set_strings(Hive hive, std::string_view key,
                                     std::initializer_list<std::pair<std::string_view, std::string_view>> values,
                                     bool& made);
// What writers that were killed leave below a key: in each of its subkeys, the temporaries of the
// values file that ended processes made; then every subkey left with nothing in it at all, as one
// that was made and never written. A subkey that holds anything stays. Failures are ignored.
void sweep_subkeys(Hive hive, std::string_view key);
SysStatus delete_value(Hive hive, std::string_view key, std::string_view name);
// The key with everything below it.
SysStatus delete_tree(Hive hive, std::string_view key);
// Subkey names in the order the registry enumerates them (case-insensitive name order).
SysResult<std::vector<std::string>> subkey_names(Hive hive, std::string_view key);
// Value names in the order they were first written.
SysResult<std::vector<std::string>> value_names(Hive hive, std::string_view key);
// The string values of a key, name and data, in value_names' order: one reading of the key
// rather than one per value.
SysResult<std::vector<std::pair<std::string, std::string>>> string_values(Hive hive, std::string_view key);

// One subkey with its string values.
struct KeyValues {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  // The data of a value by its name (letter case ignored); none when there is no such value.
  const std::string* value(std::string_view value_name) const;
};
// Every subkey of a key with its string values, in subkey_names' order: one reading per subkey,
// for a reader that wants all of them (a thousand install records are a thousand reads).
SysResult<std::vector<KeyValues>> subkeys_with_values(Hive hive, std::string_view key);

// Where a hive lives: the user hive under $XDG_CONFIG_HOME, the machine hive under %ProgramData%.
std::filesystem::path hive_root(Hive hive);
std::filesystem::path autostart_entry_path();
std::filesystem::path unreal_install_ini_path();

inline constexpr std::size_t kMaxKeyNameLength = 255;

}  // namespace hub::platform::registry
