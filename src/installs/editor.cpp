/*
 * Finds the Unreal editor that belongs to an install folder or a project file and starts it as a
 * separate process. open_install chooses by the shape of the path: an engine plugin leads up to
 * its engine root, any other plugin folder up to its project. Versions become programs in two
 * steps, engine_root_for_version and then editor_exe, and a project without such a program goes to
 * the desktop's handler. Nothing is cached here between calls.
 */
#include "installs/editor.h"

#include "common/text.h"
#include "installs/records.h"
#include "installs/unreal.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/spawn.h"

namespace hub::installs {

namespace fs = platform::fs;

namespace {

std::filesystem::path editor_path(const std::filesystem::path& root, const char* name) {
  return root / "Engine" / "Binaries" / "Linux" / name;
}

Status start_editor(const std::filesystem::path& program, std::vector<std::string> args) {
  // Detached: the editor goes on when we end, and is reaped when it ends first.
  auto started = platform::start_detached({program, std::move(args)});
  if (!started) return fail("Could not start Unreal (" + started.error().text() + ")");
  return {};
}

}  // namespace

std::optional<std::filesystem::path> ancestor(std::string_view path, int levels) {
  // Separators go first because the parent of "/a/b/" is "/a/b", which would use up a level.
  std::filesystem::path p(platform::without_trailing_separators(path));
  for (int i = 0; i < levels; ++i) {
    auto up = p.parent_path();
    // The parent of "/" is "/" itself and that of a single relative name is empty; both mean that
    // no level is left.
    if (up.empty() || up == p) return std::nullopt;
    p = std::move(up);
  }
  return p;
}

bool is_project_file_name(std::string_view name) {
  // A file named just ".uproject" has no extension by the library's rules and does not count.
  return text::iequals_ascii(std::filesystem::path(name).extension().native(), ".uproject");
}

SysResult<std::optional<std::filesystem::path>> first_project_file(const std::filesystem::path& folder) {
  auto names = fs::list_dir(folder);
  if (!names) return sys_fail(names.error());
  // Only the name is tested here; open_project_in_editor checks that it is a file.
  for (const auto& n : *names)
    if (is_project_file_name(n)) return std::optional(folder / n);
  return std::optional<std::filesystem::path>();
}

std::optional<std::filesystem::path> editor_exe(const std::filesystem::path& engine_root) {
  for (const char* name : {"UnrealEditor", "UE4Editor"}) {
    auto p = editor_path(engine_root, name);
    if (fs::is_file(p)) return p;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> engine_root_for_version(std::string_view ue) {
  // An empty version would otherwise match an engine whose own version is empty.
  if (ue.empty()) return std::nullopt;
  for (const auto& e : discover_engines())
    if (e.ue == ue) return std::filesystem::path(e.root);
  for (const auto& r : read_install_records()) {
    // Records of project installs are skipped, as their folders do not lie inside an engine.
    if (r.ue != ue || !is_engine_plugin_path(r.plugin_dir)) continue;
    // Four levels up, "/opt/UE/Engine/Plugins/Marketplace/Kestrip" gives "/opt/UE". Whether an
    // editor is still there is for the caller to check with editor_exe.
    if (auto root = ancestor(r.plugin_dir, 4)) return root;
  }
  return std::nullopt;
}

Status open_project_in_editor(const std::string& project_file, platform::Opener& opener) {
  std::filesystem::path file(project_file);
  if (!is_project_file_name(project_file) || !fs::is_file(file)) return fail("That project file is missing.");
  const std::string association = read_engine_association(file);
  if (auto root = engine_root_for_version(association)) {
    // A root without an editor falls through to the desktop's handler, but an editor that fails to
    // start ends the call with its error.
    if (auto program = editor_exe(*root)) return start_editor(*program, {project_file});
  }
  if (auto opened = opener.open_path(file); !opened)
    return fail("Could not open the project (" + opened.error() + "). Is Unreal Engine " + association + " installed?");
  return {};
}

Result<json::Value> open_install(const std::string& path, const std::string& ue, platform::Opener& opener) {
  if (!is_plugin_folder(path)) return fail("Unexpected install path.");
  if (is_engine_plugin_path(path)) {
    auto root = ancestor(path, 4);
    if (!root) return fail("Bad engine path.");
    auto program = editor_exe(*root);
    if (!program) {
      // The engine may have moved while another install of the same version exists.
      if (auto other = engine_root_for_version(ue)) program = editor_exe(*other);
    }
    if (!program)
      return fail("Unreal was not found at " + text::path_text(editor_path(*root, "UnrealEditor")) +
                  ". The engine may have moved or been uninstalled; this Kestrip folder may be left over.");
    HUB_TRY_VOID(start_editor(*program, {}));
    return nullptr;
  }
  // Two levels up, "/home/me/Game/Plugins/Kestrip" gives "/home/me/Game". From here ue is not
  // used: the version comes from the project file's association.
  auto project = ancestor(path, 2);
  if (!project) return fail("Bad project path.");
  auto file = first_project_file(*project);
  // A folder that cannot be listed and one that lists no project file get different texts, hence
  // the two tests.
  if (!file) return fail("The project folder is missing.");
  if (!*file) return fail("No .uproject in that project folder.");
  HUB_TRY_VOID(open_project_in_editor(text::path_text(**file), opener));
  return nullptr;
}

}  // namespace hub::installs
