#pragma once

#include <filesystem>
#include <string>

#include "support/temp_root.h"

// Fixture engines and projects on a fixture machine.
namespace hub::test {

// An engine folder in the Linux layout: Engine/Build/Build.version and the editor program.
void make_engine(const std::filesystem::path& root, int major, int minor);
void make_engine(const std::filesystem::path& root, const std::string& build_version);

// A plugin folder whose Kestrip.uplugin names that version.
void write_descriptor(const std::filesystem::path& plugin_folder, const std::string& version);

// A sandboxed machine whose engine discovery sees two drive roots and the user's folder inside the
// sandbox and nothing of the real machine.
class FixtureMachine {
 public:
  FixtureMachine();
  ~FixtureMachine();
  FixtureMachine(const FixtureMachine&) = delete;
  FixtureMachine& operator=(const FixtureMachine&) = delete;

  Sandbox box;
  std::filesystem::path c;  // the first drive root
  std::filesystem::path e;  // the second
};

}  // namespace hub::test
