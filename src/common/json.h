#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hub::json {

// Objects keep their keys in the order they were written; answers and files depend on that order.
using Value = nlohmann::ordered_json;

// What a leading UTF-8 byte-order mark means to a reader.
enum class Bom { invalid, skip };

// How deep the objects and arrays of a value read from outside may nest. Nothing the program
// reads comes near it; the limit keeps a hostile document from exhausting the stack of whatever
// later walks the value.
inline constexpr int kMaxDepth = 128;

struct ReadOptions {
  Bom bom = Bom::invalid;
  bool duplicate_keys_invalid = true;  // a key that occurs twice in one object
  // When set, only a repeated key of the top-level object for which it answers true is invalid
  // (a record's own fields; other keys and nested values may repeat).
  std::function<bool(std::string_view)> unique_top_level_key;
  // When set, a member of the top-level object for which it answers false is checked as JSON and
  // dropped, whatever its value holds (any depth, a number too large for a double).
  std::function<bool(std::string_view)> keep_top_level_key;
  int max_depth = kMaxDepth;
};

enum class ReadError {
  invalid,   // not one strict JSON document
  too_deep,  // objects and arrays nested deeper than max_depth
};

// Strict reading: one JSON value with only JSON white space around it. Anything else (a byte-order
// mark unless skipped, a repeated key, trailing data, invalid UTF-8, a lone surrogate escape, a
// number too large for a double) is invalid. Never throws.
std::expected<Value, ReadError> read(std::string_view bytes, const ReadOptions& options = {});
// The same without the reason.
std::optional<Value> parse(std::string_view bytes, const ReadOptions& options = {});

// Where a text names one key twice in one object: the path of that object from the top (member
// names and array positions) and the key. parse keeps the later value, in the earlier place.
using PathStep = std::variant<std::string, std::size_t>;
struct DuplicateKey {
  std::vector<PathStep> path;
  std::string key;
  bool operator==(const DuplicateKey&) const = default;
};
// Every repeated key of a text that parse reads, in text order; a value that a later repeat
// replaced reports nothing of its own. Empty for a text that is not JSON.
std::vector<DuplicateKey> duplicate_keys(std::string_view bytes);

// Writing never throws: invalid UTF-8 in a text is replaced by U+FFFD.
std::string dump(const Value& v);
std::string dump_indented(const Value& v);  // two spaces, no line feed at the end

// The description of a type mismatch, in the words of the command bridge's argument errors:
// "invalid type: string \"yes\", expected a boolean".
std::string unexpected_text(const Value& v);
std::string type_mismatch(const Value& got, std::string_view expected);

// Member look-ups that check the type; nullopt for a missing member, a null or another type.
const Value* member(const Value& obj, std::string_view key);
std::optional<std::string> string_member(const Value& obj, std::string_view key);
std::optional<bool> bool_member(const Value& obj, std::string_view key);
// Integers only (no fractions), within the type's range.
std::optional<std::uint64_t> u64_member(const Value& obj, std::string_view key);
std::optional<std::int64_t> i64_member(const Value& obj, std::string_view key);
std::optional<std::uint64_t> as_u64(const Value& v);
std::optional<std::int64_t> as_i64(const Value& v);

}  // namespace hub::json
