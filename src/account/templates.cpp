/*
 * Loads the template catalog and turns one chosen template into a project folder. The catalog
 * comes from the server, or from a local file when the server gives no list. run_template_download
 * claims the single template job, lets Job::run do the work and sends the final progress event
 * before the claim ends. Job::run looks the entry up again, gets its package from disk or by a
 * resumable download, then verifies, unpacks and adapts it before the project gets its final name.
 * Errors travel as texts, and the exact text "canceled" marks a cancel.
 */
#include "account/templates.h"

#include <cerrno>
#include <vector>

#include "account/state.h"
#include "account/templates_fixups.h"
#include "account/templates_link.h"
#include "common/text.h"
#include "context/config.h"
#include "hubdata/data_dir.h"
#include "hubdata/settings.h"
#include "installs/unreal.h"
#include "installs/work_folders.h"
#include "platform/app.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/paths.h"

namespace hub::account {

namespace fs = platform::fs;

namespace {

constexpr const char* kCanceledAnswer = "Canceled. What was downloaded is kept, so starting again continues it.";
// A catalog is a list of a few hundred entries; a larger file is not one.
constexpr std::uint64_t kCatalogFileCap = 64ull << 20;

// UINT64_MAX - a is the room left above a; a larger b gives UINT64_MAX. Without this, an
// overflowing sum would wrap and a huge need would look small.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The server's list, or the text that says why it gave none.
std::expected<std::vector<Template>, std::string> server_templates(const context::BuildConfig& config,
                                                                   const std::optional<std::string>& token,
                                                                   std::chrono::milliseconds limit) {
  namespace net = platform::net;
  net::Request request;
  request.url = config.backend_url + "/functions/v1/skarnel-package?list=1";
  // Without a sign-in the API key also fills the bearer header, so the list is still asked for.
  request.headers = {{"apikey", config.api_key}, {"Authorization", "Bearer " + (token ? *token : config.api_key)}};
  request.limits.total = limit;
  request.ca_file = config.ca_file;
  auto wrap = [](const std::string& reason) {
    return std::unexpected("The template list could not be read from the server (" + reason + ").");
  };
  auto answer = net::fetch(request);
  // The status decides before the size: a refusal with a body past the cap is that refusal.
  if (!answer && answer.error().kind != net::NetError::Kind::too_large) return wrap("no connection");
  const long status = answer ? answer->status : answer.error().status;
  if (status >= 400) return wrap("the server answered " + std::to_string(status));
  if (!answer) return wrap("unreadable list");
  auto document = json::parse(answer->body, {.duplicate_keys_invalid = false});
  if (!document) return wrap("unreadable list");
  auto list = read_template_list(std::move(*document));
  // A server entry must not name a file on this PC. With file empty, Job::run takes the download
  // path for it.
  for (auto& t : list) t.file.clear();
  // An empty list counts as a failure, so load_template_catalog goes on to the local catalogs.
  if (list.empty()) return std::unexpected(std::string("The server list is empty."));
  return list;
}

// One local catalog file's entries; none when it cannot be read or parsed.
std::optional<std::vector<Template>> local_templates(const std::string& candidate) {
  auto bytes = fs::read_file(candidate, kCatalogFileCap);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  std::string_view rest = *bytes;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  auto document = json::parse(rest, {.duplicate_keys_invalid = false});
  if (!document) return std::nullopt;
  auto list = read_template_list(std::move(*document));
  const std::filesystem::path folder = std::filesystem::path(candidate).parent_path();
  for (auto& t : list) {
    // An empty file means the package is downloaded, so it stays empty. "packs/a.zip" listed by a
    // catalog in D:/cat becomes D:/cat/packs/a.zip; absolute paths stay as they are.
    if (t.file.empty() || std::filesystem::path(t.file).is_absolute() || folder.empty()) continue;
    t.file = text::path_text(folder / t.file);
  }
  return list;
}

// The order is the precedence: the path from the settings, then the environment variable, then
// catalog.json in the data folder. load_template_catalog takes the first one that can be read.
std::vector<std::string> local_candidates() {
  std::vector<std::string> out;
  auto settings = hubdata::load_settings();
  if (!settings.catalog_path.empty()) out.push_back(settings.catalog_path);
  if (auto env = platform::env("KESTRIP_HUB_CATALOG")) out.push_back(*env);
  if (auto data = hubdata::hub_data_dir()) out.push_back(text::path_text(*data / "catalog.json"));
  return out;
}

// Keeps a project name to the characters a folder name may hold everywhere.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_';
}

// The download folder, made when missing; a link planted in its place is not followed.
Status make_download_folder(const std::filesystem::path& folder) {
  if (auto made = fs::create_directories(folder); !made)
    return fail("Could not create the download folder (" + made.error().text() + ")");
  auto info = fs::lstat(folder);
  if (!info) return fail("Could not create the download folder (" + info.error().text() + ")");
  if (info->is_symlink) return fail("Could not create the download folder (" + os_error(ELOOP).text() + ")");
  if (!info->is_dir) return fail("Could not create the download folder (" + os_error(ENOTDIR).text() + ")");
  return {};
}

// Holds config and options by reference, so it may live only as long as the run_template_download
// call that makes it. The id, parent and name are its own copies.
struct Job {
  platform::App* app;
  const context::BuildConfig& config;
  std::string id;
  std::string parent;
  std::string name;
  const TemplateJobOptions& options;

  bool canceled() const { return template_job().cancel_requested(); }
  void send(std::string_view phase, std::uint64_t received = 0, std::uint64_t total = 0) const {
    emit_template_progress(app, id, phase, received, total);
  }
  std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) const {
    return options.unpack.free_space ? options.unpack.free_space(folder) : std::nullopt;
  }
  Result<DownloadResult> run();
};

// The name, the parent folder and the target are checked before the first network request, so a
// refusal there comes early and starts no download.
Result<DownloadResult> Job::run() {
  const std::string cleaned = clean_project_name(name);
  if (cleaned.empty()) return fail("Give the project a folder name (letters, digits, spaces, - or _).");
  const std::filesystem::path parent_folder(parent);
  if (parent.empty() || !parent_folder.is_absolute()) return fail("Pick a folder for the project.");
  if (auto made = fs::create_directories(parent_folder); !made)
    return fail("Could not create " + parent + " (" + made.error().text() + ")");
  if (!installs::folder_is_writable(parent_folder / "x"))
    return fail("Skarnel Hub cannot write to " + parent +
                " without administrator rights. Pick a folder in your user folder, such as Documents.");
  const std::filesystem::path target = parent_folder / cleaned;
  // lstat also sees a link that points nowhere. An existing empty folder is accepted; a file, or a
  // folder that cannot be listed, counts as taken.
  if (fs::lstat(target)) {
    auto entries = fs::list_dir(target);
    if (!entries || !entries->empty())
      return fail(text::path_text(target) + " already exists and is not empty. Pick another name.");
  }

  send("resolving");
  auto entry = find_template(load_template_catalog(config, options.list_limit).templates, id);
  if (!entry) return fail("This template is no longer in the catalog.");
  const std::filesystem::path downloads = parent_folder / std::string(kDownloadFolderName);
  HUB_TRY_VOID(make_download_folder(downloads));

  std::filesystem::path package;
  std::string expected;
  std::uint64_t size = 0;
  PackageKind kind = PackageKind::local;
  if (!entry->file.empty()) {
    package = entry->file;
    auto info = fs::stat(package);
    size = HUB_TRY(check_local_package(entry->file, info ? SysResult<std::uint64_t>(info->size)
                                                         : SysResult<std::uint64_t>(std::unexpected(info.error()))));
    expected = entry->sha256;
  } else {
    kind = PackageKind::downloaded;
    const std::string token = HUB_TRY(require_sign_in(load_valid_access_token()));
    DownloadLink link = HUB_TRY(request_download_link(config, id, token, options.link_limit));
    // The size and checksum of the link first received hold, also when a fresh link replaces it.
    size = link.size;
    expected = link.sha256;
    package = downloads / link.file_name;
    const std::filesystem::path part = downloads / (link.file_name + ".part");
    // A regular file left under the final name by an earlier job is taken without a new download,
    // and still goes through verify_package below.
    auto finished = fs::lstat(package);
    if (!finished || !finished->is_file) {
      auto part_info = fs::lstat(part);
      const std::uint64_t have = part_info && part_info->is_file ? part_info->size : 0;
      // A part larger than the package counts as nothing left to fetch; a plain subtraction would
      // wrap to a huge number.
      const std::uint64_t remaining = have > size ? 0 : size - have;
      const std::uint64_t twice = size > UINT64_MAX / 2 ? UINT64_MAX : 2 * size;
      // The rest of the download, twice the package for the unpacked project, and 1 GiB to spare:
      // a 3 GiB package with 1 GiB on disk needs 2 + 6 + 1 = 9 GiB. The check is skipped when the
      // free space is unknown or the link gave size 0.
      const std::uint64_t needed = add_saturating(add_saturating(remaining, twice), 1ull << 30);
      if (auto free = free_space(parent_folder); free && size != 0 && *free < needed)
        return fail("Not enough free space on that drive: this template needs about " + gb_text(needed) +
                    " (download plus unpacked project), " + gb_text(*free) +
                    " is free. Free some space or pick another drive.");
      FetchSettings fetch = options.fetch;
      fetch.ca_file = config.ca_file;
      FetchHooks hooks;
      hooks.canceled = [this] { return canceled(); };
      hooks.progress = [this](std::uint64_t received, std::uint64_t total) { send("downloading", received, total); };
      hooks.relink = [&] { return request_download_link(config, id, token, options.link_limit); };
      HUB_TRY_VOID(download_to_part(link, part, hooks, fetch));
      if (fs::lstat(package)) (void)fs::remove_file(package);
      // The package gets its final name only after download_to_part has succeeded. A job stopped
      // earlier leaves just the .part file, so the next one does not take a partial download for a
      // finished package.
      if (auto renamed = fs::rename_replace(part, package); !renamed)
        return fail("Could not finish the download (" + renamed.error().text() + ")");
    }
  }

  // The package is on disk by now, so only the room for unpacking counts: 6 GiB for a 3 GiB
  // package. Local packages, which the first check does not cover, are checked here too.
  const std::uint64_t unpack_needed = size > UINT64_MAX / 2 ? UINT64_MAX : 2 * size;
  if (auto free = free_space(parent_folder); free && *free < unpack_needed)
    return fail("Not enough free space to unpack: about " + gb_text(unpack_needed) + " needed, " + gb_text(*free) +
                " free.");

  auto is_canceled = [this] { return canceled(); };
  send("verifying", size, size);
  HUB_TRY_VOID(verify_package(package, expected, kind, is_canceled));
  send("extracting", size, size);
  UnpackedProject unpacked = HUB_TRY(unpack_project(package, downloads, is_canceled, options.unpack));
  forget_unplaced_plugin_records(downloads);
  const std::string engine = installs::read_engine_association(unpacked.project.file);
  send("kestrip");
  // Made before the project gets its name: a kill during them leaves only the working folder,
  // which the next job sweeps.
  AdaptedProject adapted =
      adapt_template_project(config, unpacked.project.folder, engine, std::move(unpacked.config_note), options.install);
  const std::string unpacked_folder = text::path_text(unpacked.project.folder);
  // The record comes first: a kill leaves the project either at its name with its record, or not
  // there, its record then forgotten by the next job.
  const auto placing = record_template_plugin_ahead(downloads, target, engine, adapted);
  // The result is held back instead of returned at once, so that the placing note is ended after a
  // failure as well as after a success.
  Status placed = place_project(unpacked, target);
  if (placing) end_placing_note(*placing);
  HUB_TRY_VOID(std::move(placed));
  // A failed update's text may name a folder of the copy, which now lies in the placed project.
  std::string note = text::replace_all(std::move(adapted.note), unpacked_folder, text::path_text(target));

  // Reached only once the project is in place; a failure before this keeps the package for the
  // next try. A local package is left where it is.
  if (kind == PackageKind::downloaded) (void)fs::remove_file(package);
  // The working folder is let go first, because downloads can be removed only when it is empty.
  // Another template's .part file keeps it there.
  unpacked.work = {};
  (void)fs::remove_empty_dir(downloads);

  (void)hubdata::update_settings([&](hubdata::Settings& s) { s.projects_dir = parent; });

  const std::filesystem::path uproject = target / unpacked.project_file_name;
  return DownloadResult{text::path_text(uproject), text::path_text(target), engine, std::move(note)};
}

}  // namespace

json::Value to_json(const TemplateProgress& p) { return json::write_record(p); }

void emit_template_progress(platform::App* app, std::string_view id, std::string_view phase, std::uint64_t received,
                            std::uint64_t total, std::string_view message) {
  if (!app) return;
  try {
    app->emit(std::string(kProgressEvent),
              to_json(TemplateProgress{std::string(id), std::string(phase), received, total, std::string(message)}));
  } catch (...) {
    // An event that cannot be sent is dropped; the job goes on.
  }
}

json::Value to_json(const DownloadResult& r) { return json::write_record(r); }

Result<std::string> require_sign_in(const std::expected<std::string, SignInReason>& token) {
  if (token) return *token;
  return fail("SIGN_IN:" + std::string(sign_in_hint(token.error())));
}

TemplateCatalog load_template_catalog(const context::BuildConfig& config, std::chrono::milliseconds list_limit) {
  auto token = load_valid_access_token();
  TemplateCatalog catalog;
  catalog.signed_in = token.has_value();
  auto server = server_templates(config, token ? std::optional(*token) : std::nullopt, list_limit);
  if (server) {
    catalog.templates = std::move(*server);
    catalog.source = "server";
    return catalog;
  }
  for (const auto& candidate : local_candidates()) {
    auto local = local_templates(candidate);
    // A file that parses ends the search, even with no entries in it; one that cannot be read or
    // parsed passes the turn to the next candidate.
    if (!local) continue;
    catalog.templates = std::move(*local);
    catalog.source = "file";
    catalog.message = "Showing the local catalog " + candidate + ".";
    return catalog;
  }
  catalog.source = "none";
  // With a token the server's own error is shown; without one, the sign-in hint for the reason the
  // token is missing.
  catalog.message = token ? server.error() : std::string(sign_in_hint(token.error()));
  return catalog;
}

Result<std::uint64_t> check_local_package(std::string_view path, const SysResult<std::uint64_t>& length) {
  if (!length) return fail("The local package " + std::string(path) + " is missing.");
  return *length;
}

// " My/Game: 2 " keeps " MyGame 2 " and is trimmed to "MyGame 2". Dots and slashes are dropped, so
// the name cannot lead out of the parent folder. The kept characters are single ASCII bytes, so
// the cut at 64 splits none. A name with nothing left gives "", which Job::run refuses.
std::string clean_project_name(std::string_view name) {
  std::string kept;
  for (char c : name)
    if (name_char(c)) kept.push_back(c);
  std::string_view t = kept;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return std::string(t.substr(0, 64));
}

// A job that got the claim ends with one final event: "done", "canceled" or "failed". An unknown
// id or a busy job is refused before that and sends none.
Result<DownloadResult> run_template_download(platform::App* app, const context::BuildConfig& config,
                                             std::string_view id, std::string_view parent, std::string_view name,
                                             const TemplateJobOptions& options) {
  if (!is_template_id(id)) return fail("Unknown template.");
  auto claim = template_job().try_begin(std::string(id));
  if (!claim) return fail("Another template is downloading. Wait for it or cancel it first.");
  Job job{app, config, std::string(id), std::string(parent), std::string(name), options};
  Result<DownloadResult> result = fail("canceled");
  try {
    result = job.run();
  } catch (...) {
    // An exception becomes an ordinary failure, so the final event below is still sent.
    result = fail("The template could not be prepared (an unexpected error).");
  }
  if (result) {
    job.send("done");
  } else if (result.error() == "canceled") {
    // The comparison is on the exact text, so a step that stops for a cancel must fail with
    // "canceled" and nothing added. The caller then gets the longer sentence instead of the bare
    // word.
    job.send("canceled");
    result = fail(kCanceledAnswer);
  } else {
    emit_template_progress(app, id, "failed", 0, 0, result.error());
  }
  return result;  // the claim ends the job after its final event
}

}  // namespace hub::account
