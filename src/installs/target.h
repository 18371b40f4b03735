#pragma once

#include <string>

namespace hub::installs {

// One plugin folder and the engine version the page knows for it (may be empty).
struct Target {
  std::string path;
  std::string ue;
};

}  // namespace hub::installs
