#include "installs/status_map.h"

#include <map>
#include <mutex>

#include "common/text.h"

namespace hub::installs {

namespace {

struct StatusMap {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> by_key;
};

StatusMap& status_map() {
  static StatusMap* m = new StatusMap;  // lives until the process ends, also for threads still running then
  return *m;
}

}  // namespace

void set_background_status(std::string_view key, std::optional<std::string> status) {
  std::string k = text::unicode_lower(key);
  auto& m = status_map();
  std::lock_guard lock(m.mutex);
  if (status)
    m.by_key[std::move(k)] = std::move(*status);
  else
    m.by_key.erase(k);
}

std::string background_status(std::string_view key) {
  std::string k = text::unicode_lower(key);
  auto& m = status_map();
  std::lock_guard lock(m.mutex);
  auto it = m.by_key.find(k);
  return it == m.by_key.end() ? std::string() : it->second;
}

}  // namespace hub::installs
