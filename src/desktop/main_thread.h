#pragma once

#include <glib.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

// GTK is touched only on the main thread; other threads hand their work to it.
namespace hub::desktop {

void mark_main_thread();
bool on_main_thread();

// Runs f on the main thread later, in the order posted.
void post_to_main(std::function<void()> f);
// On the main thread at once, else posted.
void run_or_post_to_main(std::function<void()> f);

// Runs f on the main thread and waits for its result; an exception of f is rethrown here.
template <class F>
auto on_main(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    on_main([&] {
      f();
      return true;
    });
  } else {
    if (on_main_thread()) return f();
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
    std::exception_ptr failure;
    bool done = false;
    post_to_main([&] {
      std::optional<R> r;
      std::exception_ptr e;
      try {
        r.emplace(f());
      } catch (...) {
        e = std::current_exception();
      }
      std::lock_guard lock(m);
      result = std::move(r);
      failure = e;
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace hub::desktop
