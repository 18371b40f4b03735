/*
 * Turns a page call, a command name with JSON arguments, into an answer. handle_page_call wraps
 * the sink in a Responder and hands the request to dispatch_command, which looks the name up in
 * the command table. A known command goes through run_body, on the calling thread or as a spawned
 * task, and run_body reads the arguments with read_args before it calls the body. Bad arguments
 * travel back as Result errors, and exceptions from a body become error answers. A task keeps a
 * reference to the services, so these must outlive it.
 */
#include "shell/dispatch.h"

#include <algorithm>

#include "command/tasks.h"

namespace hub::shell {

using command::Answer;
using command::Args;
using command::ArgSpec;
using command::ArgType;
using command::Call;
using command::Need;
using command::Responder;
using command::Services;
using command::Target;

// ---- reading arguments -------------------------------------------------------------------------

namespace {

constexpr std::string_view kNulInPath = "a path may not hold a NUL character";

// One Target: an object with `path` and `ue` (other keys ignored), or an array of two texts.
Result<Target> read_target(const json::Value& v) {
  constexpr std::string_view kExpected = "struct Target";
  if (v.is_object()) {
    Target t;
    // The fixed order decides which error is reported: an object lacking both fields is told about
    // `path`.
    for (std::string_view field : {"path", "ue"}) {
      const json::Value* m = json::member(v, field);
      if (!m) return fail("missing field `" + std::string(field) + "`");
      if (!m->is_string()) return fail(json::type_mismatch(*m, "a string"));
      (field == "path" ? t.path : t.ue) = m->get<std::string>();
    }
    // Only the path is checked for NUL; `ue` is taken as it comes.
    if (t.path.find('\0') != std::string::npos) return fail(std::string(kNulInPath));
    return t;
  }
  if (v.is_array()) {
    if (v.size() != 2)
      return fail("invalid length " + std::to_string(v.size()) + ", expected " + std::string(kExpected) +
                  " with 2 elements");
    for (const auto& e : v)
      if (!e.is_string()) return fail(json::type_mismatch(e, "a string"));
    Target t{v[0].get<std::string>(), v[1].get<std::string>()};
    if (t.path.find('\0') != std::string::npos) return fail(std::string(kNulInPath));
    return t;
  }
  return fail(json::type_mismatch(v, kExpected));
}

Result<Args::Value> read_one(const ArgSpec& spec, const json::Value& v) {
  switch (spec.type) {
    case ArgType::text:
      if (!v.is_string()) return fail(json::type_mismatch(v, "a string"));
      return Args::Value(v.get<std::string>());
    case ArgType::path:
      if (!v.is_string()) return fail(json::type_mismatch(v, "a string"));
      // Looks at the text in place, so a refused path is never copied. This check is all that sets
      // a path apart from a text argument.
      if (v.get_ref<const std::string&>().find('\0') != std::string::npos) return fail(std::string(kNulInPath));
      return Args::Value(v.get<std::string>());
    case ArgType::boolean:
      if (!v.is_boolean()) return fail(json::type_mismatch(v, "a boolean"));
      return Args::Value(v.get<bool>());
    case ArgType::targets: {
      if (!v.is_array()) return fail(json::type_mismatch(v, "a sequence"));
      std::vector<Target> list;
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
    // A null counts as absent only for an optional argument. For a required one it goes on to
    // read_one, which reports a type mismatch instead of a missing key.
    if (!v || (v->is_null() && a.need == Need::optional)) {
      if (a.need == Need::optional) {
        // Records the absence under the argument's own spec, so each optional argument of a
        // successful read has an entry.
        out.set(a, std::monostate{});
        continue;
      }
      return arg_error("command " + std::string(spec.name) + " missing required key " + key);
    }
    auto value = read_one(a, *v);
    if (!value) return arg_error(value.error());
    out.set(a, std::move(*value));
  }
  return out;
}

// ---- routing -----------------------------------------------------------------------------------

const CommandSpec* find_command(std::string_view name) {
  // The match is exact and case-sensitive. The result points into the table itself, and a task
  // still uses it after dispatch_command has returned.
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

namespace {
// Being noexcept, it turns whatever the body throws into an error answer, so both the inline path
// and the task always have something to pass to the responder.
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
  // Declared outside the try so that the handlers can still reach the responder once the request
  // has been moved into it. It stays null when the allocation itself throws.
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
  // Also true after a failed start that was answered above; false would make handle_page_call send
  // a second answer, the not-found text.
  return true;
}

void handle_page_call(std::string name, json::Value args, Responder::Sink sink, Services& services) noexcept {
  try {
    // The sink has two possible users: the responder for a known command, and this function for
    // the not-found text after the dispatcher has declined.
    auto shared_sink = std::make_shared<Responder::Sink>(std::move(sink));
    // The name is copied, not moved, because the not-found text below still needs it.
    Request request{name, std::move(args), Responder([shared_sink](Answer a) { (*shared_sink)(std::move(a)); })};
    if (!dispatch_command(std::move(request), services)) (*shared_sink)(fail("Command " + name + " not found"));
  } catch (...) {
  }
}
}  // namespace hub::shell
