#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/target.h"
#include "common/json.h"
#include "common/result.h"

namespace hub::context {
struct BuildConfig;
}
namespace hub::platform {
class Opener;
class Dialogs;
class App;
}  // namespace hub::platform

// The vocabulary every command body speaks: its arguments, what it reaches of the program, and
// its answer. The shell's dispatcher reads the arguments and routes the calls.
namespace hub::command {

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

// What command bodies reach of the program around them. Handed in by start-up (or by a test).
struct Services {
  const context::BuildConfig& config;
  platform::Opener& opener;
  platform::Dialogs& dialogs;
  TaskRuntime& tasks;
  // The desktop shell (events to the page, notifications, the tray, exit); none where no shell is.
  platform::App* app = nullptr;
};

// `path` is a text that names a file or a folder: a NUL in it is refused, because the system would
// cut the name there while records and answers keep the whole text. Bodies read it as a text.
enum class ArgType { text, path, boolean, targets };
enum class Need { required, optional };

// One argument of a command, as its table row declares it.
struct ArgSpec {
  std::string_view key;
  ArgType type;
  Need need = Need::required;
};

// The arguments of one call, read and typed in the table's order. A body reads only what its table
// row declares, with the accessor of the declared type; anything else is a programming error:
// in debug and test builds the process aborts naming the key, elsewhere the call fails.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::vector<Target>>;
  // A required argument (the reader guarantees it is there and typed).
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::vector<Target>& targets(std::string_view key) const;
  // An optional argument; none when it was absent or null.
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;

  // The reader's side: the argument as its row declares it, and its value (none when absent).
  void set(const ArgSpec& spec, Value v) { m_values.push_back({spec, std::move(v)}); }

 private:
  struct Entry {
    ArgSpec spec;
    Value value;
  };
  const Value& declared(std::string_view key, ArgType type, Need need) const;
  std::vector<Entry> m_values;
};

// Reports a programming error of a command body: aborts in debug and test builds, throws
// std::logic_error (which the dispatcher answers as a failed call) elsewhere.
[[noreturn]] void contract_violation(const std::string& what);

// One call as a command body sees it.
struct Call {
  const Args& args;
  Services& services;
};

using Body = Answer (*)(const Call&);

}  // namespace hub::command
