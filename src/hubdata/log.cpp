#include "hubdata/log.h"

#include <unordered_set>

#include "common/locked.h"
#include "hubdata/data_dir.h"
#include "platform/fs.h"

namespace hub::hubdata {

namespace {
// The texts written in this run.
struct Written {
  std::unordered_set<std::string> texts;
};
}  // namespace

std::int64_t log_seconds(std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

void write_hub_log(std::string_view message) {
  try {
    // Marked before the write: a message whose write failed is not tried again in this run.
    const bool first = process_wide<Written>().with([&](Written& w) { return w.texts.emplace(message).second; });
    if (!first) return;
    auto dir = hub_data_dir();
    if (!dir) return;
    (void)platform::fs::create_directories(*dir);
    std::string line = std::to_string(log_seconds(std::chrono::system_clock::now()));
    line += ' ';
    line += message;
    line += '\n';
    (void)platform::fs::append_file(*dir / "hub.log", line);
  } catch (...) {
  }
}

}  // namespace hub::hubdata
