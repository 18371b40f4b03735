/*
 * Turns the asynchronous page-call handler into a blocking call. The callback fills a slot that
 * call() waits on, and the answer count is read only after the task runtime has gone idle.
 */
#include "support/harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <thread>

#include "common/json.h"

namespace hub::test {

context::BuildConfig test_config() {
  context::BuildConfig c;
  c.backend_url = "https://127.0.0.1:1";
  c.api_key = "test-api-key";
  c.site_origin = "https://site.test";
  c.template_host = "templates.test";
  c.avatar_hosts = {"site.test", "127.0.0.1"};
  c.video_base = "https://video.test";
  c.public_key = "";
  c.ca_file = "";
  return c;
}

// services comes last in the class, so the members it is built from exist by then.
Harness::Harness()
    : config(test_config()), tasks(std::chrono::milliseconds(500)), services{config, opener, dialogs, tasks} {}

Harness::~Harness() { tasks.wait_idle(); }

command::Answer Harness::call(const std::string& name, const std::string& args_json,
                              std::chrono::milliseconds timeout) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    std::optional<command::Answer> answer;
  };
  // Shared ownership lets an answer that comes after the timeout still find a live slot, since
  // call() may have returned.
  auto slot = std::make_shared<Slot>();
  auto args = json::parse(args_json);
  EXPECT_TRUE(args.has_value()) << "test arguments are not JSON: " << args_json;
  shell::handle_page_call(
      name, args.value_or(json::Value::object()),
      [slot](command::Answer a) {
        std::lock_guard lock(slot->mutex);
        ++slot->count;
        // The first answer is kept; a later one only raises the count.
        if (!slot->answer) slot->answer = std::move(a);
        slot->cv.notify_all();
      },
      services);
  std::unique_lock lock(slot->mutex);
  bool got = slot->cv.wait_for(lock, timeout, [&] { return slot->answer.has_value(); });
  lock.unlock();
  if (!got) {
    ADD_FAILURE() << "no answer from " << name << " within the timeout";
    return fail("<no answer>");
  }
  // Tasks still running could answer again, so the count is read after they end.
  tasks.wait_idle();
  // A little grace to catch a second answer from the same call.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard relock(slot->mutex);
  m_last_count = slot->count;
  return *slot->answer;
}

}  // namespace hub::test
