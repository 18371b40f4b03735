/*
 * Works out which running Unreal editors stand in the way of a change to a plugin folder, and
 * words the message about them. running_unreal turns a process snapshot into a list,
 * blocking_processes filters it for one folder, and blocking_text and block_dialog put the result
 * into sentences. An editor whose engine is unknown counts as blocking. The list is only as fresh
 * as its snapshot, so a caller takes a new one for each decision. unreal_editor_running stands
 * apart, with a looser test on names alone.
 */
#include "installs/guard.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "installs/editor.h"
#include "installs/records.h"
#include "installs/unreal.h"
#include "platform/processes.h"
#include "platform/windows.h"

namespace hub::installs {

namespace {

// Kept in lower case, because the names are lowered before they are compared.
constexpr std::string_view kEditorPrefixes[] = {"unrealeditor", "ue4editor"};

// The folder two levels above a plugin folder (Kestrip, Plugins): its project folder.
std::optional<std::filesystem::path> project_folder_of(std::string_view plugin_folder) {
  return ancestor(plugin_folder, 2);
}

// The sentence depends only on version, background state and action, so two processes of one
// engine give equal lines, which blocking_text merges.
std::string line_for(const RunningUnreal& r, GuardAction action) {
  if (r.ue.empty()) {
    return r.background ? "A background Unreal task (no window) is running and the Hub can't tell which engine it "
                          "belongs to. Try again when it has ended."
                        : "An Unreal editor is running and the Hub can't tell which engine it belongs to. Try again "
                          "when it has ended.";
  }
  const std::string& ue = r.ue;
  // An editor with a window can be closed by the user; a background task has none, so its text
  // says to wait.
  if (!r.background) {
    std::string what = action == GuardAction::install  ? "install into " + ue
                       : action == GuardAction::update ? "update " + ue
                                                       : "uninstall from " + ue;
    return "Unreal Engine " + ue + " is open. Close it, then " + what + ".";
  }
  std::string wait =
      action == GuardAction::install  ? "Installing into " + ue + " waits until it ends; other engines can install now."
      : action == GuardAction::update ? "Updating " + ue + " waits until it ends; other engines can update now."
                                      : "Uninstalling from " + ue + " waits until it ends.";
  return "A background Unreal " + ue + " task is running (no window). " + wait;
}

}  // namespace

GuardAction guard_action(std::string_view text) {
  if (text == "install") return GuardAction::install;
  if (text == "uninstall") return GuardAction::uninstall;
  return GuardAction::update;
}

json::Value to_json(const BlockDialog& d) { return json::write_record(d); }

bool is_unreal_editor_exe(std::string_view image_name) {
  const std::string name = text::ascii_lower(image_name);
  for (std::string_view prefix : kEditorPrefixes) {
    if (!name.starts_with(prefix)) continue;
    // On Windows the name goes on with "." or "-" and ends in ".exe"; here the suffix is empty, so
    // the bare name counts and anything after it must start the same way.
    std::string_view rest = std::string_view(name).substr(prefix.size());
    // "UnrealEditor-Cmd" leaves "-cmd" and counts; "UnrealEditorTool" leaves "tool" and does not.
    // Answering at the first matching prefix is enough, since neither prefix begins with the
    // other.
    return rest.empty() || rest.front() == '.' || rest.front() == '-';
  }
  return false;
}

std::vector<RunningUnreal> running_unreal() {
  std::set<std::uint32_t> visible;
  // When the window list cannot be had, the set stays empty and every editor counts as background.
  if (auto ids = platform::visible_window_process_ids()) visible = std::move(*ids);
  auto snapshot = platform::process_snapshot();
  // A failed snapshot looks the same to callers as no editor running, so it blocks nothing.
  if (!snapshot) return {};
  std::vector<RunningUnreal> out;
  for (const auto& p : *snapshot) {
    if (!is_unreal_editor_exe(p.image_name)) continue;
    RunningUnreal r;
    if (p.image_path) {
      std::string full = text::path_text(*p.image_path);
      // Lowering ASCII keeps the length, so the position also fits the original text:
      // "/opt/UE/Engine/Binaries/Linux/UnrealEditor" is found at 7 and cut to "/opt/UE".
      auto at = text::ascii_lower(full).find("/engine/binaries/");
      if (at != std::string::npos && at > 0) r.engine_root = full.substr(0, at);
    }
    if (!r.engine_root.empty()) r.ue = read_engine_version(r.engine_root);
    // A command-line editor is background even if it owns a visible window.
    r.background = !visible.contains(p.pid) || text::ascii_lower(p.image_name).ends_with("-cmd");
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<RunningUnreal> blocking_processes(const std::vector<RunningUnreal>& running, std::string_view path,
                                              std::string_view ue) {
  std::vector<RunningUnreal> out;
  auto at = text::ascii_lower(path).find("/engine/plugins/");
  // Inside an engine the root decides, not the version: a second engine of the same version
  // elsewhere does not block. The ue argument is not used on this route.
  if (at != std::string::npos) {
    const std::string root_key = path_key(std::string(path.substr(0, at)));
    for (const auto& r : running)
      if (r.engine_root.empty() || path_key(r.engine_root) == root_key) out.push_back(r);
    return out;
  }

  // A project can be tied to two versions, the one passed in and the one its project file names;
  // an editor of either blocks.
  std::vector<std::string> candidates = {std::string(ue)};
  if (auto project = project_folder_of(path)) {
    if (auto file = first_project_file(*project); file && *file) candidates.push_back(read_engine_association(**file));
  }
  // If neither text looks like a version, the list ends up empty and every running editor blocks.
  std::erase_if(candidates, [](const std::string& c) { return !looks_like_version(c); });
  for (const auto& r : running) {
    bool blocks =
        candidates.empty() || r.ue.empty() || std::find(candidates.begin(), candidates.end(), r.ue) != candidates.end();
    if (blocks) out.push_back(r);
  }
  return out;
}

std::string blocking_text(const std::vector<RunningUnreal>& blockers, GuardAction action) {
  std::vector<std::string> lines;
  for (const auto& b : blockers) {
    std::string line = line_for(b, action);
    // A linear search keeps the lines in order of first appearance, which a set would lose.
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
  }
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

std::optional<BlockDialog> block_dialog(const std::vector<RunningUnreal>& running,
                                        const std::vector<command::Target>& targets, GuardAction action) {
  std::vector<RunningUnreal> collected;
  // One editor may block several targets. Comparing whole records keeps it once, and also merges
  // processes that agree in root, version and background state.
  for (const auto& t : targets)
    for (auto& b : blocking_processes(running, t.path, t.ue))
      if (std::find(collected.begin(), collected.end(), b) == collected.end()) collected.push_back(std::move(b));
  if (collected.empty()) return std::nullopt;

  BlockDialog d;
  // The title names the first editor with a window, as that is one the user can close; the text
  // below still covers every blocker.
  auto windowed = std::find_if(collected.begin(), collected.end(), [](const auto& r) { return !r.background; });
  if (windowed == collected.end())
    d.title = "Unreal is busy in the background";
  else if (windowed->ue.empty())
    d.title = "Close Unreal Engine first";
  else
    d.title = "Close Unreal Engine " + windowed->ue + " first";
  d.text = blocking_text(collected, action);
  return d;
}

bool unreal_editor_running() {
  auto snapshot = platform::process_snapshot();
  if (!snapshot) return false;
  for (const auto& p : *snapshot) {
    // The prefix may stand anywhere in the name, so "my-unrealeditor" counts here but not in
    // is_unreal_editor_exe. No paths, versions or windows are read.
    std::string name = text::unicode_lower(p.image_name);
    for (std::string_view prefix : kEditorPrefixes)
      if (name.find(prefix) != std::string::npos) return true;
  }
  return false;
}

}  // namespace hub::installs
