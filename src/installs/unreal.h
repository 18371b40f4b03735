#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which Unreal Engine installs exist, and which engine version a folder or a project belongs to,
// read only from what the engine and its launcher leave behind. Nothing is cached: every call
// reads every source again.
namespace hub::installs {

// One discovered engine: its version ("5.4"; for the machine-wide engine key that key's name) and
// its root folder, the one that holds Engine.
struct EngineInstall {
  std::string ue;
  std::string root;
  bool operator==(const EngineInstall&) const = default;
};

// The places discovery looks besides the registry.
struct EngineSources {
  std::filesystem::path program_data;                 // holds Epic/UnrealEngineLauncher/LauncherInstalled.dat
  std::vector<std::filesystem::path> drive_roots;     // each scanned at "Epic Games" and "Program Files/Epic Games"
  std::optional<std::filesystem::path> user_profile;  // scanned at "Epic Games"
};

// This machine's sources (ProgramData, the drive roots, USERPROFILE), or the test override.
EngineSources engine_sources();
// Tests point discovery at a fixture machine; none puts the real sources back.
void set_engine_sources_for_testing(std::optional<EngineSources> sources);

// Every engine install in discovery order: the machine-wide engine key, the launcher's file, the
// user's custom builds (Unreal's Install.ini on Linux), the drive folders, the user's folder.
// Never fails; what cannot be read is skipped.
std::vector<EngineInstall> discover_engines(const EngineSources& sources = engine_sources());

// Appends the candidate folder (trimmed, unquoted, trailing separators removed) unless it is
// already listed or holds no readable Build.version.
void add_engine_root(std::vector<EngineInstall>& list, std::string_view candidate);

// Offers every entry of the folder whose name begins with "UE_" to add_engine_root.
void scan_engine_folder(std::vector<EngineInstall>& list, const std::filesystem::path& folder);

// "{MajorVersion}.{MinorVersion}" of <root>/Engine/Build/Build.version, or "".
std::string read_engine_version(std::string_view root);

// The EngineAssociation text of a .uproject file as stored, or "".
std::string read_engine_association(const std::filesystem::path& project_file);

// An association that names an engine version (it holds a "." and does not begin with "{"), not
// a custom build's identifier.
bool looks_like_version(std::string_view association);

}  // namespace hub::installs
