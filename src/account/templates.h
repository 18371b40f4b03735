#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/templates_catalog.h"
#include "account/templates_fetch.h"
#include "account/templates_package.h"
#include "account/token_store.h"
#include "common/json.h"
#include "common/record.h"
#include "common/result.h"
#include "installs/install.h"

namespace hub::context {
struct BuildConfig;
}
namespace hub::platform {
class App;
}

// Turning one of the maker's templates into a new project: the catalog as the page lists it, and
// the one download job at a time that checks the folders, fetches or takes the package, verifies,
// unpacks and places it, and fixes the project up.
namespace hub::account {

inline constexpr std::chrono::milliseconds kTemplateListLimit = std::chrono::seconds(20);
inline constexpr std::string_view kProgressEvent = "template-progress";
inline constexpr std::string_view kDownloadFolderName = ".kestrip-hub-downloads";

// The payload of "template-progress".
struct TemplateProgress {
  std::string id;
  std::string phase;  // resolving, downloading, verifying, extracting, kestrip, done, failed, canceled
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string message;  // the error text in "failed", else ""
};
constexpr auto record_fields(const TemplateProgress*) {
  return std::to_array<json::Field<TemplateProgress>>({
      {"id", &TemplateProgress::id},
      {"phase", &TemplateProgress::phase},
      {"received", &TemplateProgress::received},
      {"total", &TemplateProgress::total},
      {"message", &TemplateProgress::message},
  });
}
json::Value to_json(const TemplateProgress& p);

// Sends the event to every window; a failure is dropped.
void emit_template_progress(platform::App* app, std::string_view id, std::string_view phase, std::uint64_t received,
                            std::uint64_t total, std::string_view message = "");

// The answer of download_template.
struct DownloadResult {
  std::string uproject;
  std::string project_dir;
  std::string engine;
  std::string kestrip_note;
};
constexpr auto record_fields(const DownloadResult*) {
  return std::to_array<json::Field<DownloadResult>>({
      {"uproject", &DownloadResult::uproject},
      {"project_dir", &DownloadResult::project_dir},
      {"engine", &DownloadResult::engine},
      {"kestrip_note", &DownloadResult::kestrip_note},
  });
}
json::Value to_json(const DownloadResult& r);

// The access token, or "SIGN_IN:" and the hint for why there is none.
Result<std::string> require_sign_in(const std::expected<std::string, SignInReason>& token);

// The hosted backend's list first, then the local catalog files; never fails.
TemplateCatalog load_template_catalog(const context::BuildConfig& config,
                                      std::chrono::milliseconds list_limit = kTemplateListLimit);

// The length of a local package, or why it cannot be used.
Result<std::uint64_t> check_local_package(std::string_view path, const SysResult<std::uint64_t>& length);

// The timings of a job; tests shorten them. The CA file always comes from the configuration.
struct TemplateJobOptions {
  std::chrono::milliseconds list_limit = kTemplateListLimit;
  std::chrono::milliseconds link_limit = kLinkRequestLimit;
  FetchSettings fetch;
  UnpackSettings unpack;
  installs::InstallOptions install;
};

// The whole job for the page's download_template: the result, or one error text. Reports its
// phases as "template-progress" to the app when there is one.
Result<DownloadResult> run_template_download(platform::App* app, const context::BuildConfig& config,
                                             std::string_view id, std::string_view parent, std::string_view name,
                                             const TemplateJobOptions& options = {});

// The name as a folder name: letters, digits, spaces, '-' and '_' kept, spaces trimmed, 64 at most.
std::string clean_project_name(std::string_view name);

}  // namespace hub::account
