#pragma once

#include <memory>

#include "shell/app_builder.h"

namespace hub::desktop {

// The desktop shell on GTK 3 and WebKitGTK 4.1: window "main" with the page served from the
// embedded asset table, the page bridge, the tray, notifications and the single instance.
std::unique_ptr<shell::AppBuilder> make_app_builder(const std::vector<std::string>& args);

}  // namespace hub::desktop
