#pragma once

#include <string>

#include "common/result.h"

namespace hub::platform {
class Opener;
}

namespace hub::installs {

// Opens a project file in the Unreal editor of its engine, or with the desktop's default handler
// when no editor of its engine is found. One error text for the page on failure.
Status open_project_in_editor(const std::string& project_file, platform::Opener& opener);

}  // namespace hub::installs
