#pragma once

#include <mutex>
#include <optional>
#include <utility>

// Shared state: a value together with the mutex that guards it, the process-wide form that is
// never destroyed, and the one way tests replace what the program would otherwise find.
namespace hub {

// A value that is only reached with its lock held.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : m_value(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs f(value) with the lock held and answers what f answers. f must not call back into the
  // same Locked.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(m_value);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(std::as_const(m_value));
  }

  // The value with the lock held until the guard ends: for a body with several steps (and early
  // returns) that must not interleave with another thread's.
  class Guard {
   public:
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

   private:
    friend class Locked;
    Guard(std::mutex& m, T& value) : m_lock(m), m_value(&value) {}
    std::unique_lock<std::mutex> m_lock;
    T* m_value;
  };
  [[nodiscard]] Guard lock() { return Guard(m_mutex, m_value); }

  // A copy taken with the lock held.
  T get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void set(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }
  // Puts value in and answers the previous one.
  T exchange(T value) {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_value, std::move(value));
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
};

// One object per (T, Tag) for the whole process, made on first use and never destroyed: detached
// tasks and the update loop may still reach it while the process ends.
template <class T, class Tag = T>
T& never_destroyed() {
  static T* object = new T();
  return *object;
}

// The process-wide Locked<T> of a (T, Tag): the form shared state of the program takes.
template <class T, class Tag = T>
Locked<T>& process_wide() {
  return never_destroyed<Locked<T>, Tag>();
}

// What a test puts in place of something the program finds itself (the executable's path, the
// engine folders, a helper program): empty in the program, so that the program's own answer
// holds. Each seam is one process-wide test_override<T, Tag>(); its module reads it and offers a
// set_..._for_testing() that sets it.
template <class T>
class TestOverride {
 public:
  // The test's value, or none when no test has put one in.
  std::optional<T> get() const { return m_value.get(); }
  // Puts a value in (none takes it out again).
  void set(std::optional<T> value) { m_value.set(std::move(value)); }

  // Puts a value in for a scope; the previous one comes back when the scope ends.
  class Scope {
   public:
    Scope(TestOverride& o, std::optional<T> previous) : m_override(&o), m_previous(std::move(previous)) {}
    Scope(Scope&& other) noexcept
        : m_override(std::exchange(other.m_override, nullptr)), m_previous(std::move(other.m_previous)) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;
    ~Scope() {
      if (m_override) m_override->set(std::move(m_previous));
    }

   private:
    TestOverride* m_override;
    std::optional<T> m_previous;
  };
  [[nodiscard]] Scope replace(T value) { return Scope(*this, m_value.exchange(std::move(value))); }

 private:
  Locked<std::optional<T>> m_value;
};

// The process-wide override of a seam; Tag tells seams of one type apart.
template <class T, class Tag>
TestOverride<T>& test_override() {
  return never_destroyed<TestOverride<T>, Tag>();
}

}  // namespace hub
