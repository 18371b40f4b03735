#include "command/command.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace hub::command {

// ---- Responder ---------------------------------------------------------------------------------

namespace {
constexpr std::string_view kNoAnswer = "The command ended without an answer.";
}

Responder::~Responder() {
  if (m_sink) answer(fail(std::string(kNoAnswer)));
}

// The command this object was still answering is answered as failed before its sink is replaced;
// self-assignment must not do that.
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (m_sink) answer(fail(std::string(kNoAnswer)));
    m_sink = std::move(other.m_sink);
  }
  return *this;
}

void Responder::answer(Answer a) {
  // The member is emptied before the sink runs, so a second answer, or one made from inside the
  // sink, finds nothing and returns.
  auto sink = std::move(m_sink);
  m_sink.reset();
  if (!sink) return;
  try {
    (*sink)(std::move(a));
  } catch (...) {
    // The shell's answer channel failing must not take the caller down.
  }
}

// ---- Args --------------------------------------------------------------------------------------

void contract_violation(const std::string& what) {
#if defined(HUB_STRICT_CONTRACTS) || !defined(NDEBUG)
  std::fprintf(stderr, "programming error: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
#else
  // Neither branch returns, which is why declared can end on a call to this function without a
  // return value.
  throw std::logic_error(what);
#endif
}

namespace {
const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::text:
      return "text";
    case ArgType::path:
      return "path";
    case ArgType::boolean:
      return "boolean";
    case ArgType::targets:
      return "targets";
  }
  return "?";
}
std::string describe(ArgType t, Need n) {
  return std::string(n == Need::optional ? "optional " : "required ") + type_name(t);
}
}  // namespace

const Args::Value& Args::declared(std::string_view key, ArgType type, Need need) const {
  for (const Entry& e : m_values) {
    if (e.spec.key != key) continue;
    // A path is a text with a rule of its own; bodies read it as a text.
    const bool same_type = e.spec.type == type || (type == ArgType::text && e.spec.type == ArgType::path);
    // Reading a required argument as optional is allowed; reading an optional one as required is
    // not, since its value may be absent.
    if (!same_type || (need == Need::required && e.spec.need != Need::required))
      contract_violation("the argument `" + std::string(key) + "` is declared " + describe(e.spec.type, e.spec.need) +
                         " but read as " + describe(type, need));
    return e.value;
  }
  contract_violation("the argument `" + std::string(key) + "` is not in the command's table row");
}

const std::string& Args::text(std::string_view key) const {
  return std::get<std::string>(declared(key, ArgType::text, Need::required));
}

bool Args::boolean(std::string_view key) const {
  return std::get<bool>(declared(key, ArgType::boolean, Need::required));
}

const std::vector<Target>& Args::targets(std::string_view key) const {
  return std::get<std::vector<Target>>(declared(key, ArgType::targets, Need::required));
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Value& v = declared(key, ArgType::text, Need::optional);
  // Any state but a string means the argument was not given; an empty string is still a value.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  const Value& v = declared(key, ArgType::boolean, Need::optional);
  // Keeps "not given" apart from false, so the caller can choose its own default.
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

}  // namespace hub::command
