#pragma once

#include <expected>
#include <utility>

namespace hub {

// std::expected whose answer a caller may not drop unread ([[nodiscard]] on the type, so that
// every function answering one is covered). Converts to and from the plain std::expected.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Expected() = default;
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}
};

}  // namespace hub
