#pragma once

#include <filesystem>
#include <optional>

// The program's data folder: the settings, the log, the web view's data and whatever else the
// program keeps for the user.
namespace hub::hubdata {

// %LOCALAPPDATA%\Skarnel Hub, read anew at each call; none when there is no such folder.
std::optional<std::filesystem::path> hub_data_dir();

}  // namespace hub::hubdata
