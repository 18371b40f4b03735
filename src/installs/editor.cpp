#include "installs/editor.h"

#include <filesystem>

#include "common/text.h"
#include "platform/fs.h"

namespace hub::installs {

Status open_project_in_editor(const std::string& project_file, platform::Opener&) {
  std::filesystem::path p(project_file);
  if (!text::iequals_ascii(p.extension().native(), ".uproject") || !platform::fs::is_file(p))
    return fail("That project file is missing.");
  return fail("Starting the Unreal editor is not available in this build.");
}

}  // namespace hub::installs
