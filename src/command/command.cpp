#include "command/command.h"

namespace hub::command {

// ---- Responder ---------------------------------------------------------------------------------

namespace {
constexpr std::string_view kNoAnswer = "The command ended without an answer.";
}

Responder::~Responder() {
  if (m_sink) answer(fail(std::string(kNoAnswer)));
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (m_sink) answer(fail(std::string(kNoAnswer)));
    m_sink = std::move(other.m_sink);
  }
  return *this;
}

void Responder::answer(Answer a) {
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

const Args::Value* Args::find(std::string_view key) const {
  for (const auto& [k, v] : m_values)
    if (k == key) return &v;
  return nullptr;
}

const std::string& Args::text(std::string_view key) const {
  static const std::string empty;
  const Value* v = find(key);
  if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
  return empty;
}

bool Args::boolean(std::string_view key) const {
  const Value* v = find(key);
  return v && std::holds_alternative<bool>(*v) && std::get<bool>(*v);
}

const std::vector<Target>& Args::targets(std::string_view key) const {
  static const std::vector<Target> none;
  const Value* v = find(key);
  if (v && std::holds_alternative<std::vector<Target>>(*v)) return std::get<std::vector<Target>>(*v);
  return none;
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Value* v = find(key);
  if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
  return std::nullopt;
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  const Value* v = find(key);
  if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
  return std::nullopt;
}

Answer not_in_this_build(std::string_view feature) {
  return fail(std::string(feature) + " is not available in this build.");
}

}  // namespace hub::command
