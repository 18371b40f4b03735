#include "context/app_context.h"

#include "context/csp.h"

namespace hub::context {

AppContext build_app_context(AssetTable assets, const BuildConfig& config) {
  AppContext c;
  WindowSettings main;
  main.url = std::string(kPageOrigin) + "/index.html";
  c.windows.push_back(std::move(main));
  c.content_security_policy = content_security_policy(config, {std::string(kIpcScheme), std::string(kIpcOrigin)});
  c.global_page_interface = true;
  c.default_window_icon = default_window_icon();
  c.icons = program_icons();
  c.assets = assets;
  c.permissions = page_permissions();
  c.page_scripts.push_back(page_interface_script());
  return c;
}

}  // namespace hub::context
