#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace hub::platform {

// Opens an address or a folder with the desktop's default handler. Only "https://" and "file://"
// addresses are handed on; nothing is ever passed through a shell.
class Opener {
 public:
  virtual ~Opener() = default;
  // The system's error text on failure.
  virtual Status open_uri(const std::string& uri) = 0;
  Status open_path(const std::filesystem::path& p);
  static bool allowed(const std::string& uri);
};

// GIO's default-handler launch.
class SystemOpener final : public Opener {
 public:
  Status open_uri(const std::string& uri) override;
};

std::string file_uri(const std::filesystem::path& p);

}  // namespace hub::platform
