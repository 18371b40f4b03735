#include "account/templates_link.h"

#include "common/text.h"
#include "context/config.h"
#include "platform/net.h"

namespace hub::account {

namespace {

// Far above any answer of the link function; a longer body is not a link.
constexpr std::uint64_t kLinkAnswerCap = 1u << 20;

// Lower case only, so the caller must lower the host first; a capital letter would count as a bad
// character.
bool is_host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Empty both for a body that does not parse and for one without a string "error"; the caller then
// reports the status alone.
std::string server_error_text(const std::string& body) {
  auto v = json::parse(body, {.duplicate_keys_invalid = false});
  if (!v) return "";
  return json::string_member(*v, "error").value_or("");
}

}  // namespace

bool passes_host_rule(std::string_view url, std::string_view domain) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Whatever stands before an '@' is user info and not the host, so an address that has one is
  // refused whole.
  if (authority.find('@') != std::string_view::npos) return false;
  const size_t colon = authority.find(':');
  std::string host = text::ascii_lower(authority.substr(0, colon));
  if (host.empty()) return false;
  // Only what a plain DNS name holds: a backslash, a percent escape or any other character could
  // make the HTTPS client read another host than this rule did.
  for (char c : host)
    if (!is_host_char(c)) return false;
  // Digits only after the first colon, which also refuses a second colon; an empty port passes.
  if (colon != std::string_view::npos) {
    for (char c : authority.substr(colon + 1))
      if (c < '0' || c > '9') return false;
  }
  const std::string want = text::ascii_lower(domain);
  if (want.empty()) return false;
  if (host == want) return true;
  // The dot must stand right before the domain. With want "host.test" (9 characters),
  // "x.host.test" (11) has it at index 11 - 9 - 1 = 1 and passes, while "xhost.test" (10) has 'x'
  // at index 0 and fails.
  return host.size() > want.size() && host.ends_with(want) && host[host.size() - want.size() - 1] == '.';
}

std::string clean_package_file_name(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string kept;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (ok) kept.push_back(c);
  }
  // Tested on the kept characters, as dropping one can join two dots: "a. .zip" becomes "a..zip"
  // and is refused.
  if (kept.empty() || kept.front() == '.' || kept.find("..") != std::string::npos) return "";
  return kept;
}

Result<DownloadLink> read_link_answer(const json::Value& answer, std::string_view domain) {
  DownloadLink link;
  link.url = json::string_member(answer, "url").value_or("");
  link.file_name = clean_package_file_name(json::string_member(answer, "file_name").value_or(""));
  link.sha256 = text::ascii_lower(json::string_member(answer, "sha256").value_or(""));
  // A missing, negative or fractional size is no fault; link.size then stays 0.
  if (const json::Value* size = json::member(answer, "size"); size && size->is_number_unsigned())
    link.size = size->get<std::uint64_t>();

  if (!passes_host_rule(link.url, domain))
    return fail("The template server sent a download link to an unexpected host; refusing it.");
  if (link.file_name.empty() || !text::iends_with_ascii(link.file_name, ".zip"))
    return fail("The template server sent an unexpected file name.");
  bool hex = link.sha256.size() == 64;
  for (char c : link.sha256) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hex) return fail("The template server sent no checksum for this file; refusing it.");
  return link;
}

Result<DownloadLink> request_download_link(const context::BuildConfig& config, std::string_view id,
                                           std::string_view access_token, std::chrono::milliseconds limit) {
  namespace net = platform::net;
  json::Value body = json::Value::object();
  body["template"] = std::string(id);

  net::Request request;
  request.method = "POST";
  request.url = config.backend_url + "/functions/v1/skarnel-package";
  request.headers = {{"Content-Type", "application/json"},
                     {"apikey", config.api_key},
                     {"Authorization", "Bearer " + std::string(access_token)}};
  request.body = json::dump(body);
  request.limits.total = limit;
  request.ca_file = config.ca_file;
  request.max_body = kLinkAnswerCap;

  auto answer = net::fetch(request);
  // A body past the cap is still an answer: its status decides first, and only a success is
  // unreadable for its size. A refusal that large is read as one without an error text.
  if (!answer && answer.error().kind != net::NetError::Kind::too_large)
    return fail("Could not reach the template server. Check your connection.");
  const long status = answer ? answer->status : answer.error().status;
  if (status >= 400) {
    if (status == 400) return fail("The server does not know this template.");
    if (status == 401) return fail("SIGN_IN:Your sign-in was not accepted. Sign in again to download this template.");
    if (status == 404) return fail("This template is not published yet.");
    std::string server = answer ? server_error_text(answer->body) : "";
    if (!server.empty()) return fail("The template server answered " + std::to_string(status) + " (" + server + ").");
    return fail("The template server answered " + std::to_string(status) + ".");
  }
  if (!answer) return fail("The template server sent an unreadable answer.");
  auto value = json::parse(answer->body, {.duplicate_keys_invalid = false});
  if (!value) return fail("The template server sent an unreadable answer.");
  return read_link_answer(*value, config.template_host);
}

}  // namespace hub::account
