/*
 * Decides whether a GPU can render: a software setting other than "0" forces no, otherwise one
 * renderD entry in the directory means yes.
 */
#include "platform/graphics.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace hub::platform {

bool has_gpu_renderer(const std::filesystem::path& dri_dir) {
  if (const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE"); soft && *soft && std::string_view(soft) != "0")
    return false;
  std::error_code ec;
  // A directory that cannot be opened sets ec, which gives false.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace hub::platform
