#include "common/json.h"

#include <limits>
#include <set>
#include <vector>

#include "common/text.h"

namespace hub::json {

std::optional<Value> parse(std::string_view bytes, ReadOptions options) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.starts_with(kBom)) {
    if (options.bom == Bom::invalid) return std::nullopt;
    bytes.remove_prefix(kBom.size());
  }
  // The library would skip a byte-order mark after the one handled above; a second one is not JSON.
  if (bytes.starts_with(kBom)) return std::nullopt;

  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  auto callback = [&](int /*depth*/, nlohmann::detail::parse_event_t event, Value& parsed) {
    using E = nlohmann::detail::parse_event_t;
    if (!options.duplicate_keys_invalid) return true;
    switch (event) {
      case E::object_start:
        seen.emplace_back();
        break;
      case E::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case E::key: {
        if (seen.empty()) break;
        const auto& key = parsed.get_ref<const std::string&>();
        if (options.unique_top_level_key && (seen.size() != 1 || !options.unique_top_level_key(key))) break;
        if (!seen.back().insert(key).second) duplicate = true;
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    Value v = Value::parse(bytes.begin(), bytes.end(), callback, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    if (duplicate) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::string dump(const Value& v) {
  try {
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}

std::string dump_indented(const Value& v) {
  try {
    return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}

std::string unexpected_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + dump(v) + "`";
    case Value::value_t::string:
      return "string " + dump(v);
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

std::string type_mismatch(const Value& got, std::string_view expected) {
  return "invalid type: " + unexpected_text(got) + ", expected " + std::string(expected);
}

const Value* member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> bool_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::uint64_t> as_u64(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> u64_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  return v ? as_u64(*v) : std::nullopt;
}

std::optional<std::int64_t> i64_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  return v ? as_i64(*v) : std::nullopt;
}

}  // namespace hub::json
