#pragma once

#include <glib-object.h>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

// Ownership of GLib objects, and the rule that nothing unwinds into GLib.
namespace hub::desktop {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one reference of a GObject and gives it up when it ends.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (what a *_new function answers).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own; a floating reference (a new widget) is sunk.
template <class T>
GObjectPtr<T> retain(T* object) {
  if (object) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
// A text GLib allocated (g_free).
using GText = std::unique_ptr<gchar, GFree>;

// Writes what a guarded body threw to hub.log: nobody else would ever see it.
void log_caught(std::exception_ptr caught) noexcept;

// Runs the body of a signal handler or callback: an exception ends there, answering `fallback`,
// since nothing may unwind into GLib.
template <class F, class R = std::invoke_result_t<F&>>
R guarded(F&& body, R fallback = R()) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    log_caught(std::current_exception());
    return fallback;
  }
}
template <class F>
requires std::is_void_v<std::invoke_result_t<F&>>
void guarded(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    log_caught(std::current_exception());
  }
}

}  // namespace hub::desktop
