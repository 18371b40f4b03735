/*
 * Reads JSON strictly into Value trees, writes them back and fetches typed members. read() drops a
 * permitted byte order mark and hands the rest to a Reader, whose methods descend recursively and
 * share one position: each leaves it just past what it accepted, and a false return ends the whole
 * reading with the reason in m_error. duplicate_keys() is a separate pass, driven by the library's
 * SAX parser, that keeps a stack of open containers. The member functions treat an absent member
 * and one of the wrong type alike, so callers that must tell them apart use member() first.
 */
#include "common/json.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

#include "common/text.h"

namespace hub::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The C locale for strtod: a process locale with a decimal comma must not change what a file means.
locale_t c_locale() {
  // Made once, at the first call, and kept for the life of the process; initialisation of a local
  // static is thread-safe.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

// One strict reading of one document. Values of the objects and arrays it builds nest at most
// max_depth deep, so that nothing that walks them later (copies, writing) can run out of stack;
// a top-level member that the options drop is checked without being built, whatever its depth.
class Reader {
 public:
  Reader(std::string_view in, const ReadOptions& options) : m_in(in), m_options(options) {}

  std::expected<Value, ReadError> document() {
    Value root;
    skip_ws();
    if (!value(root, 0)) return std::unexpected(m_error);
    skip_ws();
    // Only whitespace may follow the root value, so {} {} is refused.
    if (m_pos != m_in.size()) return std::unexpected(ReadError::invalid);
    return root;
  }

 private:
  bool invalid() {
    // Answers false so that a failing method can record the reason and leave in one statement.
    m_error = ReadError::invalid;
    return false;
  }
  bool too_deep() {
    m_error = ReadError::too_deep;
    return false;
  }
  bool at_end() const { return m_pos >= m_in.size(); }
  // The NUL given at the end of input matches no token, so callers can compare without a bounds
  // check of their own; a real NUL byte in the text is refused in the same way.
  char peek() const { return at_end() ? '\0' : m_in[m_pos]; }
  void skip_ws() {
    while (!at_end() && is_ws(m_in[m_pos])) ++m_pos;
  }
  bool literal(std::string_view word) {
    // substr clips at the end of the input, so a word cut short, such as tru, simply compares
    // unequal. What follows the word is left to the caller: in truex the x is refused there.
    if (m_in.substr(m_pos, word.size()) != word) return invalid();
    m_pos += word.size();
    return true;
  }

  // depth: how many containers enclose this value.
  bool value(Value& out, int depth) {
    switch (peek()) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        std::string s;
        if (!string(&s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        // Set before the word is checked; that does no harm, because a failure makes document()
        // discard the whole tree.
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(&out);
    }
  }

  bool object(Value& out, int depth) {
    // Checked before going deeper, which also bounds the recursion of the reader itself. With
    // max_depth 2, [[1]] is read, as its inner array has depth 1, while a third bracket arrives
    // with depth 2 and fails.
    if (depth >= m_options.max_depth) return too_deep();
    ++m_pos;
    out = Value::object();
    const bool top = depth == 0;
    skip_ws();
    if (peek() == '}') {
      ++m_pos;
      return true;
    }
    while (true) {
      skip_ws();
      // Reached again after every comma, so a trailing comma as in {"a":1,} is refused here.
      if (peek() != '"') return invalid();
      std::string key;
      if (!string(&key)) return false;
      skip_ws();
      if (peek() != ':') return invalid();
      ++m_pos;
      skip_ws();
      // A dropped member must still be well-formed, but it takes no part in the duplicate check or
      // the depth limit.
      if (top && m_options.keep_top_level_key && !m_options.keep_top_level_key(key)) {
        if (!skip_value()) return false;
      } else {
        if (checks_duplicate(key, top) && out.contains(key)) return invalid();
        Value child;
        if (!value(child, depth + 1)) return false;
        // A repeated key that is allowed keeps its first place and its last value.
        out[key] = std::move(child);
      }
      skip_ws();
      if (peek() == ',') {
        ++m_pos;
        continue;
      }
      if (peek() == '}') {
        ++m_pos;
        return true;
      }
      return invalid();
    }
  }

  // Three cases: repeats allowed everywhere, repeats refused in every object, or, when
  // unique_top_level_key is given, repeats refused only for the top-level keys it picks. In the
  // last case nested objects may repeat keys, and the last value wins.
  bool checks_duplicate(std::string_view key, bool top) const {
    if (!m_options.duplicate_keys_invalid) return false;
    if (!m_options.unique_top_level_key) return true;
    return top && m_options.unique_top_level_key(key);
  }

  bool array(Value& out, int depth) {
    if (depth >= m_options.max_depth) return too_deep();
    ++m_pos;
    out = Value::array();
    skip_ws();
    if (peek() == ']') {
      ++m_pos;
      return true;
    }
    while (true) {
      skip_ws();
      Value child;
      // After a trailing comma, as in [1,], this call meets the closing bracket, which falls
      // through to number() and is refused.
      if (!value(child, depth + 1)) return false;
      out.push_back(std::move(child));
      skip_ws();
      if (peek() == ',') {
        ++m_pos;
        continue;
      }
      if (peek() == ']') {
        ++m_pos;
        return true;
      }
      return invalid();
    }
  }

  // Checks one value without building it: any nesting, any number.
  bool skip_value() {
    // Kept on the heap in place of recursion, so deep nesting does not use up the call stack. For
    // {"a":[1]} it grows to two entries, the 1 is checked, and the two closing brackets empty it
    // again.
    std::vector<char> open;  // '{' or '[' of each container around the current point
    while (true) {
      skip_ws();
      char c = peek();
      if (c == '{' || c == '[') {
        ++m_pos;
        open.push_back(c);
        skip_ws();
        // An empty container is already a finished value and goes on to the closing loop below.
        // Otherwise the outer loop comes round for the first element, in an object after its key.
        if (peek() == (c == '{' ? '}' : ']')) {
          ++m_pos;
          open.pop_back();
        } else {
          if (c == '{' && !member_key()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return false;
      } else if (!number(nullptr)) {
        return false;
      }
      // After a value: the end of its containers, or the next element.
      while (true) {
        // The value that was asked for is complete. A comma or bracket after it belongs to the
        // caller and stays unread.
        if (open.empty()) return true;
        skip_ws();
        char close = open.back() == '{' ? '}' : ']';
        if (peek() == close) {
          ++m_pos;
          open.pop_back();
          continue;
        }
        if (peek() != ',') return invalid();
        ++m_pos;
        // In an object the comma must be followed by a key and colon before the outer loop checks
        // the value. In an array the outer loop checks the next element directly.
        if (open.back() == '{' && !member_key()) return false;
        break;
      }
    }
  }

  // A member's key and its colon, inside a value being skipped.
  bool member_key() {
    skip_ws();
    if (peek() != '"') return invalid();
    if (!string(nullptr)) return false;
    skip_ws();
    if (peek() != ':') return invalid();
    ++m_pos;
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(std::uint32_t& cp) {
    // All four digits are known to be there before the loop, which can then read without further
    // checks.
    if (m_pos + 4 > m_in.size()) return invalid();
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char c = m_in[m_pos++];
      cp <<= 4;
      if (is_digit(c))
        cp |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        cp |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        cp |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return invalid();
    }
    return true;
  }

  // The length of the valid UTF-8 sequence at the current point (RFC 3629: no overlong forms, no
  // surrogates, nothing above U+10FFFF); 0 when it is not one.
  size_t utf8_sequence() const {
    auto byte = [&](size_t i) -> unsigned { return static_cast<unsigned char>(m_in[m_pos + i]); };
    // The bounds test comes first, so a sequence cut off by the end of the input fails instead of
    // being read past it. The narrower ranges passed below apply to the second byte only.
    auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return m_pos + i < m_in.size() && byte(i) >= lo && byte(i) <= hi;
    };
    // The caller has already made sure that there is a byte here.
    unsigned b = byte(0);
    // C0 and C1 are left out because they could only begin overlong forms; 80 to BF are
    // continuation bytes and cannot begin a sequence.
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    // A second byte below A0 would be an overlong form of something that fits in two bytes.
    if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    // A second byte of A0 or more would encode a surrogate: ED A0 80 would be U+D800.
    if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    // A second byte of 90 or more would go beyond U+10FFFF.
    if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // A string at the current point (its opening quote); into out unless it is null.
  bool string(std::string* out) {
    ++m_pos;
    while (true) {
      if (at_end()) return invalid();
      const char c = m_in[m_pos];
      if (c == '"') {
        ++m_pos;
        return true;
      }
      // Compared as unsigned because char may be signed: bytes from 0x80 up would then be negative
      // and be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return invalid();
      if (c == '\\') {
        ++m_pos;
        if (at_end()) return invalid();
        const char e = m_in[m_pos++];
        char plain = 0;
        switch (e) {
          case '"':
          case '\\':
          case '/':
            plain = e;
            break;
          case 'b':
            plain = '\b';
            break;
          case 'f':
            plain = '\f';
            break;
          case 'n':
            plain = '\n';
            break;
          case 'r':
            plain = '\r';
            break;
          case 't':
            plain = '\t';
            break;
          case 'u': {
            std::uint32_t cp = 0;
            if (!hex4(cp)) return false;
            // A low surrogate is valid only as the second half of a pair, which is read below.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return invalid();
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              std::uint32_t low = 0;
              if (m_in.substr(m_pos, 2) != "\\u") return invalid();
              m_pos += 2;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return invalid();
              // Each half gives ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out) append_utf8(*out, cp);
            // Goes on with the outer loop, past the line that appends plain, since the character
            // has been written already.
            continue;
          }
          default:
            return invalid();
        }
        if (out) *out += plain;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        // A run of plain characters at once.
        size_t end = m_pos + 1;
        while (end < m_in.size()) {
          const auto u = static_cast<unsigned char>(m_in[end]);
          // A quote, backslash, control character or multi-byte sequence ends the run and is left
          // to its own branch on the next round.
          if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') break;
          ++end;
        }
        if (out) out->append(m_in.substr(m_pos, end - m_pos));
        m_pos = end;
        continue;
      }
      const size_t n = utf8_sequence();
      if (n == 0) return invalid();
      if (out) out->append(m_in.substr(m_pos, n));
      m_pos += n;
    }
  }

  // A number by the JSON grammar. Integers become unsigned or signed 64-bit values where they fit,
  // other numbers doubles; a number that is too large for a double is not read (but a skipped one,
  // with out null, is fine).
  bool number(Value* out) {
    const size_t start = m_pos;
    if (peek() == '-') ++m_pos;
    // Nothing more is taken after a leading zero. In 01 the 1 stays behind, and the caller refuses
    // it because it expects a comma, a bracket or the end.
    if (peek() == '0') {
      ++m_pos;
    } else if (peek() >= '1' && peek() <= '9') {
      while (is_digit(peek())) ++m_pos;
    } else {
      return invalid();
    }
    bool integral = true;
    if (peek() == '.') {
      integral = false;
      ++m_pos;
      if (!is_digit(peek())) return invalid();
      while (is_digit(peek())) ++m_pos;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++m_pos;
      if (peek() == '+' || peek() == '-') ++m_pos;
      if (!is_digit(peek())) return invalid();
      while (is_digit(peek())) ++m_pos;
    }
    // A skipped number needs only the right grammar, so 1e999 passes in a dropped member and is
    // refused elsewhere.
    if (!out) return true;
    const std::string_view token = m_in.substr(start, m_pos - start);
    if (integral) {
      // The sign alone picks the type: 5 becomes unsigned although it would fit a signed value,
      // and as_i64() allows for that.
      if (token.front() == '-') {
        std::int64_t i = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), i);
        if (ec == std::errc() && end == token.data() + token.size()) {
          *out = i;
          return true;
        }
      } else {
        std::uint64_t u = 0;
        auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), u);
        if (ec == std::errc() && end == token.data() + token.size()) {
          *out = u;
          return true;
        }
      }
    }
    // Also reached by integers beyond 64 bits, such as 18446744073709551616, which become doubles.
    // The copy is needed because strtod_l wants a terminating NUL and the view has none.
    const std::string text(token);
    const double d = strtod_l(text.c_str(), nullptr, c_locale());
    // strtod_l answers infinity on overflow, and JSON has no way to write that.
    if (!std::isfinite(d)) return invalid();
    *out = d;
    return true;
  }

  std::string_view m_in;
  // Held by reference, so the options must outlive the reader; read() uses it up within one
  // expression.
  const ReadOptions& m_options;
  size_t m_pos = 0;
  ReadError m_error = ReadError::invalid;
};

}  // namespace

std::expected<Value, ReadError> read(std::string_view bytes, const ReadOptions& options) {
  if (bytes.starts_with(kBom)) {
    if (options.bom == Bom::invalid) return std::unexpected(ReadError::invalid);
    // Just one mark is removed; a second would be refused as the start of a value.
    bytes.remove_prefix(kBom.size());
  }
  try {
    return Reader(bytes, options).document();
  } catch (...) {
    return std::unexpected(ReadError::invalid);  // out of memory while building
  }
}

std::optional<Value> parse(std::string_view bytes, const ReadOptions& options) {
  auto v = read(bytes, options);
  if (!v) return std::nullopt;
  return std::move(*v);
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

  // Scalars matter only for the position they take up in an array. Answering true tells the parser
  // to go on.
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
    // Keys are reported only inside an open object, so the innermost frame is that object's.
    Frame& f = m_frames.back();
    f.key = k;
    if (!f.keys.insert(k).second) {
      // The earlier value goes, and with it whatever was noted inside it.
      std::vector<PathStep> replaced = path();
      replaced.emplace_back(k);
      // In {"a":{"b":1,"b":2},"a":3} the repeated b is noted at path a. The second a then drops
      // that note, and only a itself is reported, at the empty path. Notes about a itself have a
      // shorter path and stay, so a key named three times is noted twice.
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
    // The outermost container has no parent; its step is never set, and path() leaves it out.
    PathStep step;         // this container's place in its parent
    std::size_t next = 0;  // arrays: the position of the next element
    std::string key;       // objects: the key whose value comes next
    std::set<std::string> keys;
  };

  // The step at which the next value of the innermost container stands.
  PathStep next_step() {
    Frame& f = m_frames.back();
    if (f.object) return f.key;
    // The element gets the current position and the counter moves on, so an object after one
    // scalar in an array gets step 1.
    return f.next++;
  }
  bool scalar() {
    if (!m_frames.empty()) (void)next_step();
    return true;
  }
  bool open(bool object) {
    Frame f;
    f.object = object;
    // Must come before the push, because next_step() works on the innermost frame, which here
    // still has to be the parent.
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

// The library's own parser does the reading, so ReadOptions play no part. Text that does not parse
// gives an empty list, just as text without repeats does.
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
    // Invalid UTF-8 is written as the replacement character, where the default handler would
    // throw. The -1 puts everything on one line, and false leaves non-ASCII text unescaped.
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

// Strings go through dump() and so appear quoted and escaped; arrays and objects are named without
// their content, which keeps the message short.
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

// For the string on and the expected text "a boolean" this gives: invalid type: string "on",
// expected a boolean.
std::string type_mismatch(const Value& got, std::string_view expected) {
  return "invalid type: " + unexpected_text(got) + ", expected " + std::string(expected);
}

// The pointer leads into obj and holds only while obj lives and that member is not removed or
// replaced. A value that is no object counts as having no members.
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

// Nothing is converted: 1 or "true" gives none.
std::optional<bool> bool_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::uint64_t> as_u64(const Value& v) {
  // Asked first because is_number_integer() is true for unsigned values too, and a large one
  // fetched as signed would come out negative.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // Values built in code may hold non-negative numbers as signed, so these are accepted;
    // negative numbers and all floating-point ones, even 5.0, give none.
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // The limit is compared as unsigned, before the cast: 9223372036854775807 passes and
    // 9223372036854775808 gives none.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// None stands for an absent member, a wrong type and a negative number alike.
std::optional<std::uint64_t> u64_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  return v ? as_u64(*v) : std::nullopt;
}

std::optional<std::int64_t> i64_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  return v ? as_i64(*v) : std::nullopt;
}

}  // namespace hub::json
