#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/app_builder.h"

namespace hub::desktop {

// The desktop shell on GTK 3 and WebKitGTK 4.1: window "main" with the page served from the
// embedded asset table, the page bridge, the tray, notifications and the single instance.
std::unique_ptr<shell::AppBuilder> make_app_builder(const std::vector<std::string>& args);

// For a test build's probe of the real page: runs `body` as an async function in the page of
// window "main", in the page's own world (so its content security policy and the bridge's checks
// apply to what it does), and answers the JSON text of its result, or {"error": text} when it
// threw or there is no page. Main thread only; `builder` is one that make_app_builder made.
void run_in_page_for_testing(shell::AppBuilder& builder, const std::string& body,
                             std::function<void(const std::string&)> done);

}  // namespace hub::desktop
