#pragma once

// The locale in which this thread's C library turns multibyte text into characters and back: the
// process's own (the desktop's, or "C" where nothing set one) unless a scope below says otherwise.
namespace hub::platform {

// While it lives, this thread reads and writes multibyte text as UTF-8, whatever the process's
// locale: a library that converts names through the locale then keeps every UTF-8 name whole.
// Where the system has no UTF-8 locale, the thread keeps the one it had.
class Utf8TextScope {
 public:
  Utf8TextScope();
  ~Utf8TextScope();
  Utf8TextScope(const Utf8TextScope&) = delete;
  Utf8TextScope& operator=(const Utf8TextScope&) = delete;

 private:
  void* m_made = nullptr;      // the UTF-8 locale this scope made
  void* m_previous = nullptr;  // the thread's locale before it
};

}  // namespace hub::platform
