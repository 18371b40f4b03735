#pragma once

#include <filesystem>

namespace hub::platform {

// Whether programs here draw with a GPU: a DRM render node ("renderD…") under `dri_dir`, and
// Mesa not told to draw in software (LIBGL_ALWAYS_SOFTWARE).
bool has_gpu_renderer(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace hub::platform
