#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "context/config.h"
#include "support/backend.h"
#include "support/engines.h"
#include "support/minisign.h"
#include "support/zip_file.h"

namespace hub::test {

// The loopback backend serving signed plugin builds, and the configuration that trusts their key.
class PluginReleases {
 public:
  // The build's file name: "Kestrip_v{version}_UE{ue}.zip".
  static std::string build_name(const std::string& version, const std::string& ue);
  // Publishes a build and its signature ("{name}.minisig"); answers the file name.
  std::string publish(const std::string& version, const std::string& ue);
  std::string publish(const std::string& version, const std::string& ue, const std::vector<ZipEntry>& entries);
  // The configuration pointed at the backend, with the signing key's public key.
  context::BuildConfig config() const;

  Backend backend;
  SigningKey key;
};

// Puts the stand-in editor program into the engine's Engine/Binaries/Linux under that name.
std::filesystem::path add_editor(const std::filesystem::path& engine_root, const std::string& name = "UnrealEditor");
// The stand-in editor program (tests/programs/fake_editor).
std::filesystem::path fake_editor_program();
// A project folder with {name}.uproject whose EngineAssociation is given; answers the file.
std::filesystem::path make_project(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& association);
// Writes the files of a build into a plugin folder, as an install would have left them.
void put_plugin(const std::filesystem::path& plugin_folder, const std::string& version);

// Every file below a folder (relative path to contents), for comparing whole trees.
std::map<std::string, std::string> tree(const std::filesystem::path& folder);
// The tree a build of that version unpacks to (its Kestrip folder's files).
std::map<std::string, std::string> build_tree(const std::string& version);
// Names in a folder that start with the prefix (leftover working or temp folders).
std::vector<std::string> entries_starting(const std::filesystem::path& folder, const std::string& prefix);
// The id of a process that has ended (and been reaped), for the names a killed job would leave.
std::string ended_pid();

}  // namespace hub::test
