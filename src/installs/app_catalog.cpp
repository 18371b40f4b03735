#include "installs/app_catalog.h"

#include <algorithm>
#include <array>

#include "common/json.h"
#include "common/text.h"
#include "context/config.h"
#include "hubdata/settings.h"
#include "platform/net.h"

namespace hub::installs {

namespace {

constexpr std::array<std::string_view, 7> kEntryKeys = {"id", "name", "tagline", "icon", "kind", "link", "package"};
constexpr std::array<std::string_view, 3> kPackageKeys = {"prefix", "suffix", "exe"};
constexpr std::size_t kMaxIdLength = 48;

using Path = std::vector<json::PathStep>;

// Whether the object at path names one of the record's own keys twice.
template <std::size_t N>
bool repeats_a_field(const std::vector<json::DuplicateKey>& dups, const Path& path,
                     const std::array<std::string_view, N>& fields) {
  return std::any_of(dups.begin(), dups.end(), [&](const json::DuplicateKey& d) {
    return d.path == path && std::find(fields.begin(), fields.end(), d.key) != fields.end();
  });
}

// A text field: "" when absent; unreadable (none) unless a JSON string.
std::optional<std::string> text_field(const json::Value* v) {
  if (!v) return std::string();
  if (!v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A package: absent or null is no package (the inner none); anything unreadable is the outer none.
std::optional<std::optional<Package>> read_package(const json::Value* v, const Path& path,
                                                   const std::vector<json::DuplicateKey>& dups) {
  using Read = std::optional<std::optional<Package>>;
  if (!v || v->is_null()) return Read(std::optional<Package>());
  std::array<std::optional<std::string>, 3> f;
  if (v->is_object()) {
    if (repeats_a_field(dups, path, kPackageKeys)) return std::nullopt;
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = text_field(json::member(*v, kPackageKeys[i]));
  } else if (v->is_array()) {
    if (v->size() > f.size()) return std::nullopt;
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = i < v->size() ? text_field(&(*v)[i]) : std::string();
  } else {
    return std::nullopt;
  }
  for (const auto& field : f)
    if (!field) return std::nullopt;
  return Read(Package{*f[0], *f[1], *f[2]});
}

std::optional<AppEntry> read_entry(const json::Value& v, const Path& path,
                                   const std::vector<json::DuplicateKey>& dups) {
  std::array<std::optional<std::string>, 6> f;
  std::optional<std::optional<Package>> package;
  if (v.is_object()) {
    if (repeats_a_field(dups, path, kEntryKeys)) return std::nullopt;
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = text_field(json::member(v, kEntryKeys[i]));
    Path inner = path;
    inner.emplace_back(std::string("package"));
    package = read_package(json::member(v, "package"), inner, dups);
  } else if (v.is_array()) {
    if (v.size() > kEntryKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = i < v.size() ? text_field(&v[i]) : std::string();
    Path inner = path;
    inner.emplace_back(std::size_t{6});
    package = read_package(v.size() > 6 ? &v[6] : nullptr, inner, dups);
  } else {
    return std::nullopt;
  }
  for (const auto& field : f)
    if (!field) return std::nullopt;
  if (!package) return std::nullopt;
  return AppEntry{*f[0], *f[1], *f[2], *f[3], *f[4], *f[5], *package};
}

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
  return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::vector<AppEntry> parse_app_catalog(std::string_view text, std::string_view exe_suffix) {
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

std::vector<AppEntry> load_app_catalog(const context::BuildConfig& config, std::chrono::milliseconds hosted_limit) {
  auto entries = parse_app_catalog(builtin_catalog_text(config));
  const std::string address = hubdata::load_settings().apps_catalog_url;
  // Only the backend is asked: an address elsewhere is never fetched.
  if (address.empty() || config.backend_url.empty() || !address.starts_with(config.backend_url + "/")) return entries;
  auto text = fetch_hosted_catalog(config, address, hosted_limit);
  if (!text) return entries;
  for (auto& hosted : parse_app_catalog(*text)) {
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
  if (!it->package || it->kind != "desktop_app") return fail("This app is not a desktop app.");
  return DesktopApp{*it, *it->package};
}

}  // namespace hub::installs
