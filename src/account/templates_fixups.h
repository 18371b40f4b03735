#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "installs/install.h"

namespace hub::context {
struct BuildConfig;
}

// What a freshly unpacked template project needs before it is handed to the user: developer-only
// plugin settings switched off, its Kestrip copy brought up to date (and recorded as an install
// once the project is placed), and the plugin's debug symbols removed. None of it can fail the
// job; it only leaves notes.
namespace hub::account {

// The line to write for one config line, and whether it changed.
std::pair<std::string, bool> switch_off_dev_setting(std::string_view line);

// Switches the developer-only settings off in the project's config file. Run before the project
// gets its final name, so no project is ever in place with them on. The note: that they were
// switched off, that they could not be (and why), or empty when none was on.
std::string switch_off_dev_settings(const std::filesystem::path& project_folder);

struct AdaptedProject {
  std::string note;  // the notes, after the config's note, joined with single spaces; empty when none
  // The version to record for the project's Kestrip copy once it stands at its name; none when
  // the copy is not to be recorded (no copy, or its update failed).
  std::optional<std::string> plugin_version;
};

// The fix-ups of a project that is still unpacked in the working folder: its Kestrip copy brought
// up to date (or taken as it came) and its debug symbols removed. It writes no install record.
AdaptedProject adapt_template_project(const context::BuildConfig& config, const std::filesystem::path& project_folder,
                                      std::string_view engine, std::string config_note,
                                      const installs::InstallOptions& install = {});

// Writes the install record of the Kestrip copy in the project folder.
void record_template_plugin(const std::filesystem::path& project_folder, std::string_view engine,
                            const AdaptedProject& adapted);

// The same for the folder the project is about to be moved to, so that a kill never leaves the
// project at its name without its record. A note in the download folder names that record until
// the move is over; the answer is the note, none when there is no record to write. A kill before
// the move leaves the note, and the next job there forgets the record of the folder that never came.
std::optional<std::filesystem::path> record_template_plugin_ahead(const std::filesystem::path& download_folder,
                                                                  const std::filesystem::path& project_folder,
                                                                  std::string_view engine,
                                                                  const AdaptedProject& adapted);
// Once the move is over: the note goes, and with it the record when no copy stands where it names.
void end_placing_note(const std::filesystem::path& note);

// Forgets the records that a killed job left for a copy that is not there: one that its plugin
// update left for a copy in its working folder, once that folder is gone, and one that it wrote
// for the project's folder before a move that never came.
void forget_unplaced_plugin_records(const std::filesystem::path& download_folder);
// The same at start, in the download folder of every record whose Kestrip folder is not there
// (the one it lies in, or the one beside the project it names); and the records of copies that lie
// in the working folder of a job that has ended.
void forget_unplaced_template_records();

}  // namespace hub::account
