#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/target.h"
#include "common/json.h"
#include "common/record.h"

// The check for running Unreal editors before the plugin is installed into, updated in or removed
// from a folder. It only informs: it never ends a process.
namespace hub::installs {

struct RunningUnreal {
  std::string engine_root;  // cut from the editor's program path; empty when unknown
  std::string ue;           // that engine's version; empty when unknown
  bool background = false;  // no visible window, or a command-line editor
  bool operator==(const RunningUnreal&) const = default;
};

enum class GuardAction { install, update, uninstall };
// "install" and "uninstall" exactly; every other text is an update.
GuardAction guard_action(std::string_view text);

struct BlockDialog {
  std::string title;
  std::string text;
};
constexpr auto record_fields(const BlockDialog*) {
  return std::to_array<json::Field<BlockDialog>>({{"title", &BlockDialog::title}, {"text", &BlockDialog::text}});
}
json::Value to_json(const BlockDialog& d);

// The editor program names, on this system without an executable suffix: UnrealEditor,
// UnrealEditor-Cmd, UE4Editor, UnrealEditor-Linux-DebugGame ...
bool is_unreal_editor_exe(std::string_view image_name);

// The running editors, in the order of the process snapshot; empty when it cannot be taken.
std::vector<RunningUnreal> running_unreal();

// The running editors that may hold files of the plugin folder, in the list's order.
std::vector<RunningUnreal> blocking_processes(const std::vector<RunningUnreal>& running, std::string_view path,
                                              std::string_view ue);

// One line per blocker (repeated lines once), joined by line feeds; empty without blockers.
std::string blocking_text(const std::vector<RunningUnreal>& blockers, GuardAction action);

// The page's guard over several folders: none when nothing blocks.
std::optional<BlockDialog> block_dialog(const std::vector<RunningUnreal>& running,
                                        const std::vector<command::Target>& targets, GuardAction action);

// Whether any Unreal editor runs at all: the quick test, by program names alone.
bool unreal_editor_running();

}  // namespace hub::installs
