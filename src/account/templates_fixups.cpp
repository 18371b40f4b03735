/*
 * Adapts an unpacked template project before it is placed, and keeps the install records in step
 * with where its plugin copy really lies. adapt_template_project works on the unpacked folder and
 * yields the text for the user and the plugin version; that version then decides whether a record
 * is written at all. For the move, a small note file is written first, then the record, and
 * end_placing_note later settles both by looking at the disk. The two forget functions do the same
 * for jobs that ended halfway, starting from leftover notes and from the records themselves.
 */
#include "account/templates_fixups.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "account/templates.h"
#include "account/templates_package.h"
#include "common/text.h"
#include "context/config.h"
#include "installs/records.h"
#include "installs/releases.h"
#include "installs/versions.h"
#include "installs/work_folders.h"
#include "platform/fs.h"
#include "platform/processes.h"

namespace hub::account {

namespace fs = platform::fs;

namespace {

// Compared with the trimmed key exactly, upper and lower case included.
constexpr std::string_view kSwitchedKeys[] = {"bExposeMcpToExternalCallers", "bDevPowerMode"};
// ".placing-{pid}-{n}" in the download folder: the plugin folder whose record a job wrote before it
// moved the project there.
constexpr std::string_view kPlacingNote = ".placing-";
constexpr std::uint64_t kPlacingNoteCap = 64u << 10;

}  // namespace

// Returns the sentence for the user, or "" when there is nothing to tell: the file cannot be read,
// is not valid UTF-8, or has no line to switch.
std::string switch_off_dev_settings(const std::filesystem::path& project_folder) {
  const auto config = project_folder / "Config" / "DefaultOrmandel.ini";
  auto bytes = fs::read_file(config);
  if (!bytes || !text::is_valid_utf8(*bytes)) return "";
  std::string_view rest = *bytes;
  std::vector<std::string> lines;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Only a '\r' directly before a '\n' is part of the line end.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // Text after the last '\n' is a line of its own, while a closing '\n' adds no empty one:
    // "a\nb" gives a and b, "a\n" gives just a.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  bool changed = false;
  std::string out;
  for (const auto& line : lines) {
    auto [written, switched] = switch_off_dev_setting(line);
    changed = changed || switched;
    out += written;
    // A rewritten file gets CRLF after every line, the last included, whatever it had before. An
    // unchanged one is not written, so its line ends stay.
    out += "\r\n";
  }
  if (!changed) return "";
  // Through a temporary file, so that a failed write never leaves the project's config half done.
  if (auto written = fs::write_file_atomic(config, out); !written) {
    return "Developer-only Kestrip settings in the project config could not be switched off (" +
           written.error().text() +
           "). Set bExposeMcpToExternalCallers and bDevPowerMode to False in Config\\DefaultOrmandel.ini before you "
           "open the project.";
  }
  return "Developer-only Kestrip settings in the project config were switched off.";
}

namespace {

// The copy is updated while the project is still unpacked in the working folder, so a kill on the
// way leaves nothing in the placed project; its record waits until the project stands at its name.
std::string update_plugin_copy(const context::BuildConfig& config, const std::filesystem::path& plugin,
                               std::string_view engine, const installs::InstallOptions& install,
                               std::optional<std::string>& recorded_version) {
  const std::string folder = text::path_text(plugin);
  auto names = installs::list_release_files(config, install.release_list_limit).names;
  if (!installs::newest_plugin_build(names, engine)) {
    // The copy stays but still gets a record later, so its own version is read from the folder.
    recorded_version = installs::plugin_version_at(folder);
    if (names.empty())
      return "The Kestrip release list could not be read, so the project keeps the Kestrip copy it came with.";
    return "No Kestrip build exists for UE " + (engine.empty() ? std::string("?") : std::string(engine)) +
           " yet, so the project keeps the Kestrip copy it came with.";
  }
  // Declared outside the block so that the outcome outlives the lock, which is held just for the
  // install and the removal of its record.
  Result<std::string> installed = fail("");
  {
    auto installing = installs::hold_install_lock();
    installed = installs::install_plugin(installing, config, folder, engine, install);
    // The install recorded the working folder's copy, which is not where the project will be.
    installs::forget_install_record(folder);
  }
  // recorded_version is left unset here, so after a failed update no record is written for the
  // project.
  if (!installed)
    return "Kestrip in this project could not be updated (" + installed.error() + "); it keeps the copy it came with.";
  recorded_version = *installed;
  return "Kestrip in this project was updated to " + *installed + " (the latest build for UE " + std::string(engine) +
         ").";
}

// Collects first and deletes afterwards: if the folder cannot be walked, nothing is removed. A
// file that cannot be deleted is skipped and not counted.
std::string remove_debug_symbols(const std::filesystem::path& plugin) {
  std::vector<std::filesystem::path> files;
  if (!collect_files_refusing_links(plugin, files)) return "";
  int removed = 0;
  for (const auto& f : files) {
    if (!text::iequals_ascii(f.extension().native(), ".pdb")) continue;
    if (fs::remove_file(f)) ++removed;
  }
  if (removed == 0) return "";
  return "Removed " + std::to_string(removed) + " debug symbol file(s) from Plugins\\Kestrip.";
}

}  // namespace

// The key must match exactly, but "true" may stand anywhere in the line in any case. "
// bDevPowerMode = TRUE" becomes "bDevPowerMode=False", losing its spacing; "; bDevPowerMode=True"
// stays, because its key starts with the semicolon. Without '=' the whole line is the key.
std::pair<std::string, bool> switch_off_dev_setting(std::string_view line) {
  std::string_view key = text::trim(line.substr(0, line.find('=')));
  for (auto switched : kSwitchedKeys) {
    if (key == switched && text::ascii_lower(line).find("true") != std::string::npos)
      return {std::string(switched) + "=False", true};
  }
  return {std::string(line), false};
}

AdaptedProject adapt_template_project(const context::BuildConfig& config, const std::filesystem::path& project_folder,
                                      std::string_view engine, std::string config_note,
                                      const installs::InstallOptions& install) {
  AdaptedProject adapted;
  std::vector<std::string> notes;
  if (!config_note.empty()) notes.push_back(std::move(config_note));
  const auto plugin = project_folder / "Plugins" / "Kestrip";
  // A project without this file skips the plugin steps, and its unset plugin_version turns both
  // record functions below into no-ops.
  if (fs::is_file(plugin / "Kestrip.uplugin")) {
    notes.push_back(update_plugin_copy(config, plugin, engine, install, adapted.plugin_version));
    // Runs after the update, so it also covers symbol files that the new build brought along.
    if (auto note = remove_debug_symbols(plugin); !note.empty()) notes.push_back(std::move(note));
  }
  for (const auto& n : notes) {
    if (!adapted.note.empty()) adapted.note += " ";
    adapted.note += n;
  }
  return adapted;
}

void record_template_plugin(const std::filesystem::path& project_folder, std::string_view engine,
                            const AdaptedProject& adapted) {
  if (!adapted.plugin_version) return;
  installs::write_install_record(text::path_text(project_folder / "Plugins" / "Kestrip"), engine,
                                 *adapted.plugin_version);
}

// Call it before the project is moved, with the folder it will have afterwards. The returned note
// is for end_placing_note; nullopt means that no record was written.
std::optional<std::filesystem::path> record_template_plugin_ahead(const std::filesystem::path& download_folder,
                                                                  const std::filesystem::path& project_folder,
                                                                  std::string_view engine,
                                                                  const AdaptedProject& adapted) {
  if (!adapted.plugin_version) return std::nullopt;
  // The process id separates running processes and the counter the jobs within one:
  // ".placing-4120-0", then ".placing-4120-1".
  static std::atomic<std::uint64_t> counter{0};
  const auto note = download_folder / (std::string(kPlacingNote) + std::to_string(platform::current_process_id()) +
                                       "-" + std::to_string(counter++));
  // Without its note the record is not written: a kill could then leave it naming a folder that
  // is not there, with nothing that tells the next job to forget it.
  if (!fs::write_new_file(note, text::path_text(project_folder / "Plugins" / "Kestrip"))) return std::nullopt;
  record_template_plugin(project_folder, engine, adapted);
  return note;
}

// Fits both outcomes of a move: the record is kept if the plugin folder exists and forgotten if it
// does not. The note is deleted either way.
void end_placing_note(const std::filesystem::path& note) {
  auto named = fs::read_file(note, kPlacingNoteCap);
  // Only a record of a project folder beside the download folder, as a job names it.
  if (named && text::is_valid_utf8(*named)) {
    const std::filesystem::path plugin(*named);
    // For a note in P/.kestrip-hub-downloads, P/Game/Plugins/Kestrip passes: three steps up from
    // the plugin and two from the note both give P.
    const bool as_named = plugin.is_absolute() && plugin.filename() == "Kestrip" &&
                          plugin.parent_path().filename() == "Plugins" &&
                          plugin.parent_path().parent_path().parent_path() == note.parent_path().parent_path();
    auto info = fs::lstat(plugin);
    // Only a definite "not found" counts; any other error, such as a refused access, keeps the
    // record.
    if (as_named && !info && info.error().not_found()) installs::forget_install_record(*named);
  }
  (void)fs::remove_file(note);
}

void forget_unplaced_plugin_records(const std::filesystem::path& download_folder) {
  for (const auto& note : fs::ended_leftovers(download_folder, {kPlacingNote, '-', 2}, fs::LeftoverKind::file))
    end_placing_note(note);
  // The closing slash keeps a sibling folder whose name merely begins the same from matching.
  const std::string inside = text::path_text(download_folder) + "/";
  for (const auto& r : installs::read_install_records()) {
    if (!r.plugin_dir.starts_with(inside)) continue;
    auto info = fs::lstat(std::filesystem::path(r.plugin_dir));
    if (!info && info.error().not_found()) installs::forget_install_record(r.plugin_dir);
  }
}

// Needs no folder from the caller: the download folders to sweep are worked out from the recorded
// plugin paths.
void forget_unplaced_template_records() {
  std::set<std::filesystem::path> folders;
  // Filled on first use, so the ended work folders are listed once per download folder, however
  // many records point into it.
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> ended;  // per download folder
  for (const auto& r : installs::read_install_records()) {
    const std::filesystem::path plugin(r.plugin_dir);
    if (!plugin.is_absolute() || !installs::is_plugin_folder(r.plugin_dir)) continue;
    auto info = fs::lstat(plugin);
    const bool missing = !info && info.error().not_found();
    std::filesystem::path inside;  // the download folder the copy lies in, and its folder there
    std::filesystem::path work;
    // work trails one level behind up. For P/.kestrip-hub-downloads/w/Game/Plugins/Kestrip the
    // loop stops with inside at the download folder and work at w. At the root of the path it ends
    // with inside empty.
    for (auto up = plugin.parent_path(); up.has_relative_path(); work = up, up = up.parent_path()) {
      if (up.filename() != kDownloadFolderName) continue;
      inside = up;
      break;
    }
    if (inside.empty()) {
      // A missing project P/Game may have left its note in P/.kestrip-hub-downloads, so that
      // folder is swept.
      if (missing) folders.insert(plugin.parent_path().parent_path().parent_path() / kDownloadFolderName);
    } else if (missing) {
      folders.insert(inside);
    } else {
      // A copy in the working folder of a job that was killed: that folder goes with the next job.
      auto it = ended.find(inside);
      if (it == ended.end()) it = ended.emplace(inside, installs::ended_work_folders(inside, "extract")).first;
      // Such a record stays behind when a job dies between the install and the forgetting in
      // update_plugin_copy. A work folder not listed as ended may belong to a running job, so its
      // record is left alone.
      if (std::find(it->second.begin(), it->second.end(), work) != it->second.end())
        installs::forget_install_record(r.plugin_dir);
    }
  }
  for (const auto& downloads : folders)
    if (fs::is_dir(downloads)) forget_unplaced_plugin_records(downloads);
}

}  // namespace hub::account
