/*
 * Turns catalog text into a checked list of apps and merges the compiled-in list with a hosted
 * one. Both texts take the same path: parsed, read entry by entry, dropped where a rule fails,
 * then cleared of unusable addresses. The built-in entries are loaded first and hosted ones
 * replace or follow them by id, so a failed fetch still leaves a usable list. Nothing is cached: a
 * load reads the settings again and may wait for the network.
 */
#include "installs/app_catalog.h"

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "context/config.h"
#include "hubdata/settings.h"
#include "platform/net.h"

namespace hub::installs {

namespace {

constexpr std::size_t kMaxIdLength = 48;

// An entry as the catalog text gives it, before its package is read.
struct EntryFields {
  // The order of the fields below is part of the format, since an entry may also be an array read
  // by position.
  std::string id, name, tagline, icon, kind, link;
  json::Value package;  // null when absent
};
constexpr auto record_fields(const EntryFields*) {
  return std::to_array<json::Field<EntryFields>>({
      {"id", &EntryFields::id},
      {"name", &EntryFields::name},
      {"tagline", &EntryFields::tagline},
      {"icon", &EntryFields::icon},
      {"kind", &EntryFields::kind},
      {"link", &EntryFields::link},
      {"package", &EntryFields::package},
  });
}

using Path = std::vector<json::PathStep>;

// Whether the object at path names one of the record's own fields twice.
template <class R>
bool repeats_a_field(const std::vector<json::DuplicateKey>& dups, const Path& path) {
  // The whole path must match, so a key repeated inside "package" does not count against the entry
  // around it, and a repeated key that is no field of the record is ignored.
  return std::any_of(dups.begin(), dups.end(),
                     [&](const json::DuplicateKey& d) { return d.path == path && json::is_record_key<R>(d.key); });
}

// A record of the catalog: an object (without a field given twice) or an array by position.
template <class R>
std::optional<R> read_part(const json::Value& v, const Path& path, const std::vector<json::DuplicateKey>& dups) {
  if (v.is_object() && repeats_a_field<R>(dups, path)) return std::nullopt;
  auto read = json::read_record<R>(v);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<AppEntry> read_entry(const json::Value& v, const Path& path,
                                   const std::vector<json::DuplicateKey>& dups) {
  auto fields = read_part<EntryFields>(v, path, dups);
  if (!fields) return std::nullopt;
  AppEntry e{fields->id, fields->name, fields->tagline, fields->icon, fields->kind, fields->link, std::nullopt};
  // No package and a null one are the same here; whether the entry needs one is left to keeps().
  if (!fields->package.is_null()) {
    // Duplicates are looked up by path, so the package's path must take the form the text used:
    // "apps", 0, "package" for a first entry written as an object, but "apps", 0, 6 for one
    // written as an array, where package is the seventh field. Moving that field means changing
    // the 6.
    Path inner = path;
    if (v.is_object())
      inner.emplace_back(std::string("package"));
    else
      inner.emplace_back(std::size_t{6});
    e.package = read_part<Package>(fields->package, inner, dups);
    // A package that is present but unreadable costs the whole entry; it is not treated as absent.
    if (!e.package) return std::nullopt;
  }
  return e;
}

// Decides whether an entry may be listed. A desktop app needs a package whose prefix and exe can
// serve as plain file names, because the exe is later joined to a folder path; a plugin needs only
// a valid id.
bool keeps(const AppEntry& e, std::string_view exe_suffix) {
  if (!is_app_id(e.id)) return false;
  if (e.kind == "unreal_plugin") return true;
  if (e.kind != "desktop_app" || !e.package) return false;
  const Package& p = *e.package;
  return is_safe_file_name(p.prefix) && is_safe_file_name(p.exe) && text::iends_with_ascii(p.exe, exe_suffix);
}

void clean(AppEntry& e) {
  if (!e.icon.starts_with("https://") && !is_safe_file_name(e.icon)) e.icon.clear();
  if (!e.link.starts_with("https://")) e.link.clear();
}

std::optional<std::string> fetch_hosted_catalog(const context::BuildConfig& config, const std::string& address,
                                                std::chrono::milliseconds limit) {
  namespace net = platform::net;
  net::Request request;
  request.url = address;
  request.headers = {{"apikey", config.api_key}};
  request.limits.total = limit;
  request.ca_file = config.ca_file;
  request.max_body = kHostedCatalogMaxBytes;
  auto answer = net::fetch(request);
  // No answer and an error status look alike to the caller, which then keeps the built-in entries.
  if (!answer || answer->status >= 400) return std::nullopt;
  return text::utf8_lossy(answer->body);
}

}  // namespace

bool is_app_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_safe_file_name(std::string_view name) {
  // The first search takes its text as a set of characters, the second as a sequence: "a.b.exe"
  // passes, "a..b" does not.
  return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::vector<AppEntry> parse_app_catalog(std::string_view text, std::string_view exe_suffix) {
  // Repeated keys are let through here and judged record by record, so that one faulty entry does
  // not cost the whole catalog.
  auto value = json::parse(text, {.duplicate_keys_invalid = false});
  if (!value) return {};
  const auto dups = json::duplicate_keys(text);

  const json::Value* list = nullptr;
  Path base;
  if (const json::Value* apps = json::member(*value, "apps"); apps && apps->is_array()) {
    list = apps;
    base.emplace_back(std::string("apps"));
  } else if (value->is_array()) {
    list = &*value;
  }
  std::vector<AppEntry> entries;
  if (!list) return entries;
  for (std::size_t i = 0; i < list->size(); ++i) {
    Path path = base;
    // The index counts the entries of the text, including skipped ones, so it still matches the
    // duplicates' paths.
    path.emplace_back(i);
    auto entry = read_entry((*list)[i], path, dups);
    if (!entry || !keeps(*entry, exe_suffix)) continue;
    clean(*entry);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string builtin_catalog_text(const context::BuildConfig& config) {
  json::Value plugin = json::Value::object();
  plugin["id"] = "kestrip";
  plugin["name"] = "Kestrip";
  plugin["tagline"] = "The AI copilot inside Unreal Engine";
  plugin["icon"] = "kestrip.png";
  plugin["kind"] = "unreal_plugin";
  plugin["link"] = config.site_origin;

  json::Value desktop = json::Value::object();
  desktop["id"] = std::string(kDesktopAppId);
  desktop["name"] = "Kestrip Desktop";
  desktop["tagline"] = "Kestrip in its own window, connected to the Unreal editor you have open";
  desktop["icon"] = "kestrip.png";
  desktop["kind"] = "desktop_app";
  desktop["link"] = config.site_origin;
  desktop["package"] = {{"prefix", std::string(platform::kDesktopPackagePrefix)},
                        {"suffix", std::string(platform::kDesktopPackageSuffix)},
                        {"exe", std::string(platform::kDesktopExe)}};

  json::Value catalog = json::Value::object();
  catalog["apps"] = json::Value::array({plugin, desktop});
  return json::dump(catalog);
}

// The backend's address is compared with a "/" added, so a longer host name that merely begins the
// same way does not match and is not sent the api key.
std::vector<AppEntry> load_app_catalog(const context::BuildConfig& config, std::chrono::milliseconds hosted_limit) {
  auto entries = parse_app_catalog(builtin_catalog_text(config));
  const std::string address = hubdata::load_settings().apps_catalog_url;
  // Only the backend is asked: an address elsewhere is never fetched.
  if (address.empty() || config.backend_url.empty() || !address.starts_with(config.backend_url + "/")) return entries;
  auto text = fetch_hosted_catalog(config, address, hosted_limit);
  if (!text) return entries;
  for (auto& hosted : parse_app_catalog(*text)) {
    // The search also covers hosted entries already added, so of two with one id the later wins. A
    // replacement is whole, not field by field, and keeps the earlier entry's position.
    auto same = std::find_if(entries.begin(), entries.end(), [&](const AppEntry& e) { return e.id == hosted.id; });
    if (same != entries.end())
      *same = std::move(hosted);
    else
      entries.push_back(std::move(hosted));
  }
  return entries;
}

Result<DesktopApp> find_desktop_app(const context::BuildConfig& config, std::string_view id,
                                    std::chrono::milliseconds hosted_limit) {
  const auto entries = load_app_catalog(config, hosted_limit);
  auto it = std::find_if(entries.begin(), entries.end(), [&](const AppEntry& e) { return e.id == id; });
  if (it == entries.end()) return fail("Unknown app.");
  // A hosted entry can override a built-in one with another kind, and a plugin entry may carry a
  // package, so both are tested.
  if (!it->package || it->kind != "desktop_app") return fail("This app is not a desktop app.");
  return DesktopApp{*it, *it->package};
}

}  // namespace hub::installs
