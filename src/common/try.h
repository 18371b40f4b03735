#pragma once

#include <expected>
#include <utility>

// Propagates the error of an expected-like value, otherwise yields its value (GNU statement
// expression, which g++ and clang both accept).
#define HUB_TRY(expr)                                                                 \
  ({                                                                                  \
    auto hub_try_result_ = (expr);                                                    \
    if (!hub_try_result_) return std::unexpected(std::move(hub_try_result_).error()); \
    std::move(hub_try_result_).value();                                               \
  })

#define HUB_TRY_VOID(expr)                                                            \
  do {                                                                                \
    auto hub_try_result_ = (expr);                                                    \
    if (!hub_try_result_) return std::unexpected(std::move(hub_try_result_).error()); \
  } while (false)
