#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "installs/target.h"

namespace hub::context {
struct BuildConfig;
}
namespace hub::platform {
class Opener;
class Dialogs;
class App;
}  // namespace hub::platform

namespace hub::shell {

class TaskRuntime;

// A command's answer: a JSON value for the page's promise, or the one error text it rejects with.
using Answer = Result<json::Value>;

// The answer channel of one page call. It answers at most once; one that is dropped unanswered
// (a body that ended abnormally) answers an error, so that no promise on the page ever hangs.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Sink sink) : m_sink(std::make_shared<Sink>(std::move(sink))) {}
  Responder(Responder&&) noexcept = default;
  // The call this one held is answered as a dropped one is, before it takes the other's.
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void answer(Answer a);
  // Gives the call back to the shell without answering (a name outside the table).
  void decline() { m_sink.reset(); }
  bool pending() const { return static_cast<bool>(m_sink); }

 private:
  std::shared_ptr<Sink> m_sink;
};

struct Request {
  std::string command;
  json::Value args;  // one JSON object with camelCase keys
  Responder responder;
};

// What command bodies reach of the program around them. Handed in by start-up (or by a test).
struct Services {
  const context::BuildConfig& config;
  platform::Opener& opener;
  platform::Dialogs& dialogs;
  TaskRuntime& tasks;
  // The desktop shell (events to the page, notifications, the tray, exit); none where no shell is.
  platform::App* app = nullptr;
};

// ---- the command table ----------------------------------------------------------------------

enum class ArgType { text, boolean, targets };
enum class Need { required, optional };
enum class Runs { inline_call, task };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  Need need = Need::required;
};

// The arguments of one call, read and typed in the table's order.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::vector<installs::Target>>;
  // The value of a required argument (the reader guarantees it is there and typed).
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::vector<installs::Target>& targets(std::string_view key) const;
  // An optional argument; none when it was absent or null.
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;

  void set(std::string_view key, Value v) { m_values.emplace_back(std::string(key), std::move(v)); }

 private:
  const Value* find(std::string_view key) const;
  std::vector<std::pair<std::string, Value>> m_values;
};

struct Call {
  const Args& args;
  Services& services;
};

using Body = Answer (*)(const Call&);

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Runs runs;
  Body body;
};

// The program's 37 commands in one table.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Reads the arguments in the table's order; the first that fails gives the shell's argument error.
Result<Args> read_args(const CommandSpec& spec, const json::Value& args);

// Routes one page call. False (and the request untouched but declined) for a name outside the
// table; the shell then answers with its own not-found text. Never throws.
bool dispatch_command(Request request, Services& services) noexcept;

// The shell's side of a page call: dispatches, and answers "Command {name} not found" when the
// dispatcher declines. Every call is answered exactly once.
void handle_page_call(std::string name, json::Value args, Responder::Sink sink, Services& services) noexcept;

// The body of a command that a later build fills: one plain sentence.
Answer not_in_this_build(std::string_view feature);

}  // namespace hub::shell
