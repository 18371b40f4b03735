#include "common/json.h"

#include <algorithm>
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

namespace {

// Follows a text's containers and notes every key that an object names twice.
class DuplicateFinder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool string(string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    Frame& f = m_frames.back();
    f.key = k;
    if (!f.keys.insert(k).second) {
      // The earlier value goes, and with it whatever was noted inside it.
      std::vector<PathStep> replaced = path();
      replaced.emplace_back(k);
      std::erase_if(m_found, [&](const DuplicateKey& d) {
        return d.path.size() >= replaced.size() && std::equal(replaced.begin(), replaced.end(), d.path.begin());
      });
      m_found.push_back({path(), k});
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    m_found.clear();
    return false;
  }

  std::vector<DuplicateKey> take() { return std::move(m_found); }

 private:
  struct Frame {
    bool object = false;
    PathStep step;         // this container's place in its parent
    std::size_t next = 0;  // arrays: the position of the next element
    std::string key;       // objects: the key whose value comes next
    std::set<std::string> keys;
  };

  // The step at which the next value of the innermost container stands.
  PathStep next_step() {
    Frame& f = m_frames.back();
    if (f.object) return f.key;
    return f.next++;
  }
  bool scalar() {
    if (!m_frames.empty()) (void)next_step();
    return true;
  }
  bool open(bool object) {
    Frame f;
    f.object = object;
    if (!m_frames.empty()) f.step = next_step();
    m_frames.push_back(std::move(f));
    return true;
  }
  bool close() {
    m_frames.pop_back();
    return true;
  }
  std::vector<PathStep> path() const {
    std::vector<PathStep> p;
    for (std::size_t i = 1; i < m_frames.size(); ++i) p.push_back(m_frames[i].step);
    return p;
  }

  std::vector<Frame> m_frames;
  std::vector<DuplicateKey> m_found;
};

}  // namespace

std::vector<DuplicateKey> duplicate_keys(std::string_view bytes) {
  DuplicateFinder finder;
  try {
    if (!Value::sax_parse(bytes.begin(), bytes.end(), &finder)) return {};
  } catch (...) {
    return {};
  }
  return finder.take();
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
