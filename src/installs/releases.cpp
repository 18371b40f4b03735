#include "installs/releases.h"

#include "common/json.h"
#include "common/locked.h"
#include "context/config.h"
#include "platform/net.h"

namespace hub::installs {

namespace {

// The storage's list query: every file at the top level, newest names first.
constexpr std::string_view kListBody = R"({"prefix":"","limit":1000,"sortBy":{"column":"name","order":"desc"}})";
// An edit that changes the query's length does not compile.
static_assert(kListBody.size() == 68);

using Sizes = std::map<std::string, std::uint64_t, std::less<>>;

// The sizes that answers gave, kept for the life of the process: the storage at times lists a file
// without its size, and the rows then still show the one it had. Only list_release_files reaches it.
struct KnownSizesTag;
Locked<Sizes>& known_sizes() { return process_wide<Sizes, KnownSizesTag>(); }

}  // namespace

ReleaseList list_release_files(const context::BuildConfig& config, std::chrono::milliseconds limit) {
  namespace net = platform::net;
  net::Request request;
  request.method = "POST";
  request.url = config.backend_url + "/storage/v1/object/list/" + std::string(kReleaseBucket);
  request.headers = {
      {"apikey", config.api_key}, {"Authorization", "Bearer " + config.api_key}, {"Content-Type", "application/json"}};
  request.body = std::string(kListBody);
  request.limits.total = limit;
  request.ca_file = config.ca_file;
  request.max_body = kReleaseListMaxBody;
  request.repeatable = true;  // a read: the connection serves the next list

  auto answer = net::fetch(request);
  if (!answer || answer->status >= 400) return {};
  auto value = json::parse(answer->body, {.duplicate_keys_invalid = false});
  if (!value || !value->is_array()) return {};

  ReleaseList list;
  for (const auto& item : *value) {
    if (!item.is_object()) continue;
    auto name = json::string_member(item, "name");
    if (!name) continue;
    const json::Value* meta = json::member(item, "metadata");
    if (meta && meta->is_object()) {
      if (auto size = json::u64_member(*meta, "size")) list.sizes[*name] = *size;
    }
    list.names.push_back(std::move(*name));
  }
  known_sizes().with([&](Sizes& known) {
    for (const auto& [name, size] : list.sizes) known[name] = size;
    for (const auto& name : list.names) {
      if (list.sizes.contains(name)) continue;
      if (auto it = known.find(name); it != known.end()) list.sizes.emplace(name, it->second);
    }
  });
  return list;
}

std::optional<std::uint64_t> ReleaseList::size_of(std::string_view file_name) const {
  auto it = sizes.find(file_name);
  if (it == sizes.end()) return std::nullopt;
  return it->second;
}

std::string public_download_url(const context::BuildConfig& config, std::string_view file_name) {
  return config.backend_url + "/storage/v1/object/public/" + std::string(kReleaseBucket) + "/" + std::string(file_name);
}

}  // namespace hub::installs
