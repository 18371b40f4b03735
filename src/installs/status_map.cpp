/*
 * Keeps a locked, process-wide table of status texts under lower-cased keys.
 */
#include "installs/status_map.h"

#include <map>

#include "common/locked.h"
#include "common/text.h"

namespace hub::installs {

namespace {

struct StatusMap {
  std::map<std::string, std::string, std::less<>> by_key;
};
Locked<StatusMap>& status_map() { return process_wide<StatusMap>(); }

}  // namespace

void set_background_status(std::string_view key, std::optional<std::string> status) {
  // Lowered before the lock is taken, so that the lock covers the map access alone.
  std::string k = text::unicode_lower(key);
  status_map().with([&](StatusMap& m) {
    if (status)
      m.by_key[std::move(k)] = std::move(*status);
    else
      m.by_key.erase(k);
  });
}

std::string background_status(std::string_view key) {
  std::string k = text::unicode_lower(key);
  // Answers with a copy, since a reference could dangle once the lock is released.
  return status_map().with([&](const StatusMap& m) {
    auto it = m.by_key.find(k);
    return it == m.by_key.end() ? std::string() : it->second;
  });
}

}  // namespace hub::installs
