#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

// Records as JSON: each record declares its fields once, in one table, and is written and read
// through it. A record R declares the table beside its struct, found by argument lookup:
//
//   constexpr auto record_fields(const Settings*) {
//     return std::to_array<json::Field<Settings>>({
//         {"auto_update_kestrip", &Settings::auto_update_kestrip},
//         {"catalog_path", &Settings::catalog_path},
//     });
//   }
//
// Writing gives one object with the table's keys in the table's order. Reading is strict: a field
// that is present must have its member's type (null only for an optional member), a required one
// must be present; other keys are ignored, and an array gives the fields by position.
namespace hub::json {

enum class Presence { optional, required };

template <class R>
struct Field {
  using Member = std::variant<bool R::*, std::string R::*, std::int64_t R::*, std::uint64_t R::*, double R::*,
                              std::optional<std::string> R::*, std::optional<std::int64_t> R::*,
                              std::optional<bool> R::*, std::vector<std::string> R::*, Value R::*>;
  std::string_view key;
  Member member;
  // A missing optional field keeps the member's default.
  Presence presence = Presence::optional;
};

namespace detail {

template <class R>
constexpr auto fields_of() {
  return record_fields(static_cast<const R*>(nullptr));
}

inline Value write_one(bool v) { return v; }
inline Value write_one(const std::string& v) { return v; }
inline Value write_one(std::int64_t v) { return v; }
inline Value write_one(std::uint64_t v) { return v; }
inline Value write_one(double v) { return v; }
inline Value write_one(const Value& v) { return v; }
inline Value write_one(const std::vector<std::string>& v) {
  Value a = Value::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}
template <class T>
Value write_one(const std::optional<T>& v) {
  return v ? write_one(*v) : Value(nullptr);
}

inline Status read_one(const Value& v, bool& out) {
  if (!v.is_boolean()) return fail(type_mismatch(v, "a boolean"));
  out = v.get<bool>();
  return {};
}
inline Status read_one(const Value& v, std::string& out) {
  if (!v.is_string()) return fail(type_mismatch(v, "a string"));
  out = v.get<std::string>();
  return {};
}
inline Status read_one(const Value& v, std::int64_t& out) {
  auto n = as_i64(v);
  if (!n) return fail(type_mismatch(v, "i64"));
  out = *n;
  return {};
}
inline Status read_one(const Value& v, std::uint64_t& out) {
  auto n = as_u64(v);
  if (!n) return fail(type_mismatch(v, "u64"));
  out = *n;
  return {};
}
inline Status read_one(const Value& v, double& out) {
  if (!v.is_number()) return fail(type_mismatch(v, "f64"));
  out = v.get<double>();
  return {};
}
inline Status read_one(const Value& v, Value& out) {
  out = v;
  return {};
}
inline Status read_one(const Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return fail(type_mismatch(v, "a sequence"));
  std::vector<std::string> list;
  for (const auto& e : v) {
    if (!e.is_string()) return fail(type_mismatch(e, "a string"));
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return {};
}
template <class T>
Status read_one(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  HUB_TRY_VOID(read_one(v, value));
  out = std::move(value);
  return {};
}

}  // namespace detail

// The record as one object, its keys in the table's order.
template <class R>
Value write_record(const R& record) {
  Value out = Value::object();
  for (const auto& f : detail::fields_of<R>())
    std::visit([&](auto member) { out[std::string(f.key)] = detail::write_one(record.*member); }, f.member);
  return out;
}

// Whether the key names one of the record's fields.
template <class R>
bool is_record_key(std::string_view key) {
  for (const auto& f : detail::fields_of<R>())
    if (f.key == key) return true;
  return false;
}

// Reads the record strictly (see above); fields that are not given keep their value in `start`.
// The error is the first fault, in the words of the command bridge's argument errors.
template <class R>
Result<R> read_record(const Value& v, R start = {}) {
  constexpr auto fields = detail::fields_of<R>();
  auto read_field = [&](const Field<R>& f, const Value& value) -> Status {
    return std::visit([&](auto member) { return detail::read_one(value, start.*member); }, f.member);
  };
  if (v.is_array()) {
    if (v.size() > fields.size())
      return fail("invalid length " + std::to_string(v.size()) + ", expected a record with " +
                  std::to_string(fields.size()) + " elements");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < v.size()) {
        HUB_TRY_VOID(read_field(fields[i], v[i]));
      } else if (fields[i].presence == Presence::required) {
        return fail("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return start;
  }
  if (!v.is_object()) return fail(type_mismatch(v, "a record"));
  for (const auto& f : fields) {
    auto it = v.find(f.key);
    if (it == v.end()) {
      if (f.presence == Presence::required) return fail("missing field `" + std::string(f.key) + "`");
      continue;
    }
    HUB_TRY_VOID(read_field(f, *it));
  }
  return start;
}

// A list of records as one array.
template <class R>
Value write_records(const std::vector<R>& records) {
  Value out = Value::array();
  for (const auto& r : records) out.push_back(write_record(r));
  return out;
}

}  // namespace hub::json
