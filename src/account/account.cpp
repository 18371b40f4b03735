/*
 * Works out who is signed in, and ends that sign-in, from the token files in the sign-in folder.
 * account_info takes the claims of a valid access token, asks the backend for the user's profile
 * row and merges the two, with the row going first for name and picture. Without a valid token it
 * returns a state and a hint in place of an error. sign_out removes the files first and only then
 * tells the backend. A failed profile or logout request is not reported to the caller.
 */
#include "account/account.h"

#include "account/signin.h"
#include "account/token_store.h"
#include "common/text.h"
#include "context/config.h"
#include "platform/fs.h"
#include "platform/net.h"

namespace hub::account {

namespace fs = platform::fs;
namespace net = platform::net;

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(8);
// 1,048,576 bytes; the logout answer is held to the same limit.
constexpr std::uint64_t kMaxProfileBody = 1 << 20;

// The backend's two headers, in this order.
std::vector<net::Header> backend_headers(const context::BuildConfig& config, std::string_view access_token) {
  return {{"apikey", config.api_key}, {"Authorization", "Bearer " + std::string(access_token)}};
}

// Accepts null and values that are not objects, so lookups can be chained without checks between
// them. The result points into v and is valid only as long as v is.
const json::Value* object_member(const json::Value* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

// The text at that key, trimmed, when it is a text that is not empty after trimming.
std::optional<std::string> trimmed_text(const json::Value* v, std::string_view key) {
  const json::Value* m = object_member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  std::string_view t = text::trim_unicode(m->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Only these characters go into the profile request's address unescaped.
bool plain_user_id(std::string_view sub) {
  // An empty id would leave the filter without a value. A UUID passes, while "a&b" is refused
  // because the & would start another query parameter.
  if (sub.empty()) return false;
  for (char c : sub)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Account signed_out(std::string build, std::string message) {
  Account a;
  // A known build means a sign-in folder was found but its token is no use, hence "renew". The
  // test must come before build is moved from on the next line.
  a.state = build.empty() ? "signed_out" : "renew";
  a.build = std::move(build);
  a.message = std::move(message);
  return a;
}

}  // namespace

bool avatar_allowed(std::string_view address, const std::vector<std::string>& hosts) {
  constexpr std::string_view scheme = "https://";
  if (!address.starts_with(scheme)) return false;
  std::string_view rest = address.substr(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  for (const auto& host : hosts)
    if (text::iequals_ascii(authority, host)) return true;
  return false;
}

// The id goes into the address unescaped, so the caller must have checked it with plain_user_id.
// No answer, a status of 400 or more, a body that is not a JSON array and an empty array all give
// nullopt.
std::optional<json::Value> fetch_profile(const context::BuildConfig& config, std::string_view access_token,
                                         std::string_view user_id) {
  net::Request request;
  request.url =
      config.backend_url + "/rest/v1/skarn_profiles?select=display_name,avatar_url&id=eq." + std::string(user_id);
  request.headers = backend_headers(config, access_token);
  request.limits.total = kRequestLimit;
  request.ca_file = config.ca_file;
  request.max_body = kMaxProfileBody;
  auto answer = net::fetch(request);
  if (!answer || answer->status >= 400) return std::nullopt;
  auto rows = json::parse(answer->body, {.duplicate_keys_invalid = false});
  if (!rows || !rows->is_array() || rows->empty()) return std::nullopt;
  return (*rows)[0];
}

Account account_info(const context::BuildConfig& config) {
  auto folder = find_sign_in_folder();
  if (!folder) return signed_out("", std::string(sign_in_hint(SignInReason::NotSignedIn)));

  // This address comes from the token as stored before load_valid_access_token runs; the name
  // further down uses the claims of the token that call returns.
  std::string email;
  if (auto stored = read_protected_token(folder->path / kAccessFile))
    if (auto claims = jwt_claims(*stored)) email = json_string_field(*claims, "email");

  auto token = load_valid_access_token();
  if (!token) return signed_out(folder->build, std::string(sign_in_hint(token.error())));

  // Unreadable claims become a JSON null, in which each lookup below finds nothing. metadata
  // points into claims, so claims must stay alive until the end.
  const json::Value claims = jwt_claims(*token).value_or(json::Value());
  const json::Value* metadata = object_member(&claims, "user_metadata");
  std::optional<json::Value> profile;
  if (const json::Value* sub = object_member(&claims, "sub");
      sub && sub->is_string() && plain_user_id(sub->get_ref<const std::string&>()))
    profile = fetch_profile(config, *token, sub->get_ref<const std::string&>());
  const json::Value* row = profile ? &*profile : nullptr;

  Account a;
  a.state = "signed_in";
  a.email = std::move(email);
  a.build = folder->build;

  auto name_email = trimmed_text(&claims, "email");
  if (!name_email) name_email = trimmed_text(metadata, "email");
  if (auto n = trimmed_text(row, "display_name"))
    a.name = *n;
  else if (auto full = trimmed_text(metadata, "full_name"))
    a.name = *full;
  else if (auto plain = trimmed_text(metadata, "name"))
    a.name = *plain;
  else if (name_email)
    a.name = std::string(text::trim_unicode(std::string_view(*name_email).substr(0, name_email->find('@'))));

  // Only the first candidate is judged: a refused picture is not replaced by a later one.
  std::optional<std::string> picture = trimmed_text(row, "avatar_url");
  if (!picture) picture = trimmed_text(metadata, "avatar_url");
  if (!picture) picture = trimmed_text(metadata, "picture");
  if (picture && avatar_allowed(*picture, config.avatar_hosts)) a.avatar = *picture;
  return a;
}

Status sign_out(const context::BuildConfig& config) {
  auto folder = sign_in_folder();
  // With no folder there is nothing to remove, so signing out twice succeeds.
  if (!folder) return {};
  // The token has to be read before the loop deletes its file, as the logout request needs it. One
  // that is no longer fresh is dropped, and the backend is then not called.
  std::optional<std::string> token = read_protected_token(*folder / kAccessFile);
  if (token && !access_token_fresh(*token)) token.reset();

  // The refresh file goes first, so a failure on the second leaves no refresh token behind. A file
  // that is already gone counts as removed, which lets a repeated attempt finish the job.
  for (std::string_view name : {kRefreshFile, kAccessFile}) {
    auto removed = fs::remove_file(*folder / name);
    if (!removed && !removed.error().not_found())
      return fail("Could not sign out (" + removed.error().kind() + "). Close Unreal and try again.");
  }

  if (token) {
    net::Request request;
    request.method = "POST";
    request.url = config.backend_url + "/auth/v1/logout?scope=local";
    request.headers = backend_headers(config, *token);
    request.limits.total = kRequestLimit;
    request.ca_file = config.ca_file;
    request.max_body = kMaxProfileBody;
    (void)net::fetch(request);  // the sign-in is gone here whatever the backend answers
  }
  return {};
}

}  // namespace hub::account
