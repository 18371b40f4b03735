#pragma once

#include <expected>
#include <string>
#include <utility>

#include "common/expected.h"
#include "common/try.h"

namespace hub {

// A user-facing failure: one plain English sentence (or one of the prefixed forms the page acts on).
template <class T>
using Result = Expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace hub
