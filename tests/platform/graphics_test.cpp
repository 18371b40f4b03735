/*
 * Checks when a GPU counts as usable: a render node must be in the given folder, and
 * LIBGL_ALWAYS_SOFTWARE must not force software drawing.
 */
#include "platform/graphics.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_root.h"

namespace hub::platform {
namespace {

TEST(GpuRenderer, IsARenderNodeThatMesaMayUse) {
  test::TempRoot root;
  test::EnvGuard env;
  env.unset("LIBGL_ALWAYS_SOFTWARE");
  const auto dri = root / "dri";
  EXPECT_FALSE(has_gpu_renderer(dri)) << "no folder";
  std::filesystem::create_directories(dri / "by-path");
  // Empty plain files are enough, as the answer goes by the names in the folder.
  std::ofstream(dri / "card0");
  EXPECT_FALSE(has_gpu_renderer(dri)) << "a display card alone draws nothing for programs";
  std::ofstream(dri / "renderD128");
  EXPECT_TRUE(has_gpu_renderer(dri));

  struct Case {
    const char* value;
    bool gpu;
  };
  // The node stays in place, so the variable alone decides; an empty value counts as unset.
  for (const auto& c : {Case{"1", false}, Case{"true", false}, Case{"0", true}, Case{"", true}}) {
    env.set("LIBGL_ALWAYS_SOFTWARE", c.value);
    EXPECT_EQ(has_gpu_renderer(dri), c.gpu) << "LIBGL_ALWAYS_SOFTWARE=" << c.value;
  }
}

}  // namespace
}  // namespace hub::platform
