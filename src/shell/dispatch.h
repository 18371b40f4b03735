#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "common/json.h"
#include "common/result.h"

// The command table and the dispatcher: reads a page call's arguments in the table's order and
// routes the call to its body, inline or as a task.
namespace hub::shell {

struct Request {
  std::string command;
  json::Value args;  // one JSON object with camelCase keys
  command::Responder responder;
};

enum class Runs { inline_call, task };

struct CommandSpec {
  std::string_view name;
  std::vector<command::ArgSpec> args;
  Runs runs;
  command::Body body;
};

// The program's 37 commands in one table.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Reads the arguments in the table's order; the first that fails gives the shell's argument error.
Result<command::Args> read_args(const CommandSpec& spec, const json::Value& args);

// Routes one page call. False (and the request untouched but declined) for a name outside the
// table; the shell then answers with its own not-found text. Never throws.
bool dispatch_command(Request request, command::Services& services) noexcept;

// The shell's side of a page call: dispatches, and answers "Command {name} not found" when the
// dispatcher declines. Every call is answered exactly once.
void handle_page_call(std::string name, json::Value args, command::Responder::Sink sink,
                      command::Services& services) noexcept;

}  // namespace hub::shell
