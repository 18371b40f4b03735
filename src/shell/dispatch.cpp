#include "shell/dispatch.h"

#include <algorithm>

#include "shell/tasks.h"

namespace hub::shell {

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

const std::vector<installs::Target>& Args::targets(std::string_view key) const {
  static const std::vector<installs::Target> none;
  const Value* v = find(key);
  if (v && std::holds_alternative<std::vector<installs::Target>>(*v))
    return std::get<std::vector<installs::Target>>(*v);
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

// ---- reading arguments -------------------------------------------------------------------------

namespace {

// One Target: an object with `path` and `ue` (other keys ignored), or an array of two texts.
Result<installs::Target> read_target(const json::Value& v) {
  constexpr std::string_view kExpected = "struct Target";
  if (v.is_object()) {
    installs::Target t;
    for (std::string_view field : {"path", "ue"}) {
      const json::Value* m = json::member(v, field);
      if (!m) return fail("missing field `" + std::string(field) + "`");
      if (!m->is_string()) return fail(json::type_mismatch(*m, "a string"));
      (field == "path" ? t.path : t.ue) = m->get<std::string>();
    }
    return t;
  }
  if (v.is_array()) {
    if (v.size() != 2)
      return fail("invalid length " + std::to_string(v.size()) + ", expected " + std::string(kExpected) +
                  " with 2 elements");
    for (const auto& e : v)
      if (!e.is_string()) return fail(json::type_mismatch(e, "a string"));
    return installs::Target{v[0].get<std::string>(), v[1].get<std::string>()};
  }
  return fail(json::type_mismatch(v, kExpected));
}

Result<Args::Value> read_one(const ArgSpec& spec, const json::Value& v) {
  switch (spec.type) {
    case ArgType::text:
      if (!v.is_string()) return fail(json::type_mismatch(v, "a string"));
      return Args::Value(v.get<std::string>());
    case ArgType::boolean:
      if (!v.is_boolean()) return fail(json::type_mismatch(v, "a boolean"));
      return Args::Value(v.get<bool>());
    case ArgType::targets: {
      if (!v.is_array()) return fail(json::type_mismatch(v, "a sequence"));
      std::vector<installs::Target> list;
      for (const auto& e : v) list.push_back(HUB_TRY(read_target(e)));
      return Args::Value(std::move(list));
    }
  }
  return fail("unknown argument type");
}

}  // namespace

Result<Args> read_args(const CommandSpec& spec, const json::Value& args) {
  Args out;
  for (const ArgSpec& a : spec.args) {
    std::string key(a.key);
    auto arg_error = [&](const std::string& reason) {
      return fail("invalid args `" + key + "` for command `" + std::string(spec.name) + "`: " + reason);
    };
    const json::Value* v = json::member(args, a.key);
    if (!v || (v->is_null() && a.need == Need::optional)) {
      if (a.need == Need::optional) {
        out.set(a.key, std::monostate{});
        continue;
      }
      return arg_error("command " + std::string(spec.name) + " missing required key " + key);
    }
    auto value = read_one(a, *v);
    if (!value) return arg_error(value.error());
    out.set(a.key, std::move(*value));
  }
  return out;
}

// ---- routing -----------------------------------------------------------------------------------

const CommandSpec* find_command(std::string_view name) {
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

namespace {
Answer run_body(const CommandSpec& spec, const json::Value& args, Services& services) noexcept {
  try {
    auto read = read_args(spec, args);
    if (!read) return std::unexpected(read.error());
    return spec.body(Call{*read, services});
  } catch (const std::exception& e) {
    return fail(std::string("The command failed unexpectedly (") + e.what() + ").");
  } catch (...) {
    return fail("The command failed unexpectedly.");
  }
}
}  // namespace

bool dispatch_command(Request request, Services& services) noexcept {
  const CommandSpec* spec = find_command(request.command);
  if (!spec) {
    request.responder.decline();
    return false;
  }
  if (spec->runs == Runs::inline_call) {
    request.responder.answer(run_body(*spec, request.args, services));
    return true;
  }
  std::shared_ptr<Request> shared;
  try {
    shared = std::make_shared<Request>(std::move(request));
    services.tasks.spawn(
        [spec, shared, &services]() { shared->responder.answer(run_body(*spec, shared->args, services)); });
  } catch (const std::exception& e) {
    if (shared) shared->responder.answer(fail(std::string("The command could not be started (") + e.what() + ")."));
  } catch (...) {
    if (shared) shared->responder.answer(fail("The command could not be started."));
  }
  return true;
}

void handle_page_call(std::string name, json::Value args, Responder::Sink sink, Services& services) noexcept {
  try {
    auto shared_sink = std::make_shared<Responder::Sink>(std::move(sink));
    Request request{name, std::move(args), Responder([shared_sink](Answer a) { (*shared_sink)(std::move(a)); })};
    if (!dispatch_command(std::move(request), services)) (*shared_sink)(fail("Command " + name + " not found"));
  } catch (...) {
  }
}

Answer not_in_this_build(std::string_view feature) {
  return fail(std::string(feature) + " is not available in this build.");
}

}  // namespace hub::shell
