/*
 * Writes the few files that make a folder look like an engine or a plugin, and redirects engine
 * discovery to a sandbox while a FixtureMachine lives.
 */
#include "support/engines.h"

#include "common/json.h"
#include "installs/unreal.h"

namespace hub::test {

void make_engine(const std::filesystem::path& root, const std::string& build_version) {
  write_text(root / "Engine" / "Build" / "Build.version", build_version);
  write_text(root / "Engine" / "Binaries" / "Linux" / "UnrealEditor", "#!/bin/sh\n");
}

// Builds the JSON for the overload that takes text; 5 and 4 give the branch name
// "++UE5+Release-5.4".
void make_engine(const std::filesystem::path& root, int major, int minor) {
  make_engine(root,
              json::dump({{"MajorVersion", major},
                          {"MinorVersion", minor},
                          {"PatchVersion", 1},
                          {"BranchName", "++UE5+Release-" + std::to_string(major) + "." + std::to_string(minor)}}));
}

void write_descriptor(const std::filesystem::path& plugin_folder, const std::string& version) {
  write_text(plugin_folder / "Kestrip.uplugin",
             json::dump({{"FileVersion", 3}, {"Version", 1}, {"VersionName", version}, {"FriendlyName", "Kestrip"}}));
}

// The box is declared before c and e, so its root exists when they are computed from it. The
// sources are set outside this object, which is why the destructor must clear them.
FixtureMachine::FixtureMachine() : c(box.root() / "drive_c"), e(box.root() / "drive_e") {
  installs::set_engine_sources_for_testing(installs::EngineSources{box.program_data(), {c, e}, box.home()});
}

FixtureMachine::~FixtureMachine() { installs::set_engine_sources_for_testing(std::nullopt); }

}  // namespace hub::test
