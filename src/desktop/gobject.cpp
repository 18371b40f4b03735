#include "desktop/gobject.h"

#include <string>

#include "hubdata/log.h"

namespace hub::desktop {

void log_caught(std::exception_ptr caught) noexcept {
  try {
    std::string what = "an exception that is not a std::exception";
    try {
      std::rethrow_exception(caught);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    hubdata::write_hub_log("A window or tray callback ended with an error: " + what);
  } catch (...) {
    // Nothing is left to tell it to.
  }
}

}  // namespace hub::desktop
