#include "desktop/main_thread.h"

#include <atomic>

namespace hub::desktop {

namespace {
std::atomic<std::thread::id> g_main_id{};

gboolean run_posted(gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  try {
    (*f)();
  } catch (...) {
    // Nothing may unwind into GLib.
  }
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> f) {
  // An idle source each: GLib dispatches sources of one priority in the order they were added.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(f)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void run_or_post_to_main(std::function<void()> f) {
  if (on_main_thread()) {
    f();
    return;
  }
  post_to_main(std::move(f));
}

}  // namespace hub::desktop
