#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/result.h"

namespace hub::platform {
class Opener;
}

// Starting the Unreal editor: of an engine, or with a project.
namespace hub::installs {

// The folder the given number of levels above a path ("/a/b/c" one level up is "/a/b"); a trailing
// separator does not count as a level. None when the path has fewer levels.
std::optional<std::filesystem::path> ancestor(std::string_view path, int levels);

// Whether the name's extension is "uproject", ASCII case ignored.
bool is_project_file_name(std::string_view name);
// The folder's first project file in listing order; none when it holds none, the system's error
// when it cannot be listed.
SysResult<std::optional<std::filesystem::path>> first_project_file(const std::filesystem::path& folder);

// The engine's editor program (Engine/Binaries/Linux/UnrealEditor, else UE4Editor), when it is a file.
std::optional<std::filesystem::path> editor_exe(const std::filesystem::path& engine_root);
// The root of an engine of that version: a discovered engine first, then the install records.
std::optional<std::filesystem::path> engine_root_for_version(std::string_view ue);

// Opens a project file in the editor of its engine, or with the desktop's default handler when no
// editor of its engine is found. One error text for the page on failure.
Status open_project_in_editor(const std::string& project_file, platform::Opener& opener);

// The body of open_install: starts the editor of an install row's engine or project.
Result<json::Value> open_install(const std::string& path, const std::string& ue, platform::Opener& opener);

}  // namespace hub::installs
