#pragma once

#include <string>

namespace hub::command {

// A plugin folder and the engine version the page knows for it (may be empty): a command argument.
struct Target {
  std::string path;
  std::string ue;
};

}  // namespace hub::command
