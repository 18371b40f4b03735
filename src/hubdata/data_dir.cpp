/*
 * Places the program's data folder under the user's local application data; creates nothing.
 */
#include "hubdata/data_dir.h"

#include "platform/paths.h"

namespace hub::hubdata {

std::optional<std::filesystem::path> hub_data_dir() {
  auto base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / "Skarnel Hub";
}

}  // namespace hub::hubdata
