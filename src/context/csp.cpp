/*
 * Builds the page's policy in two stages. The first makes the base text from the configuration and
 * the shell's call origins; the second takes such a text apart again for one HTML file and extends
 * its script-src with hashes and a nonce. The second stage works on plain policy text, so the only
 * tie between them is the "; " syntax.
 */
#include "context/csp.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "platform/crypto.h"

namespace hub::context {

std::string https_origin(std::string_view address) {
  if (!text::istarts_with_ascii(address, "https://")) return {};
  std::string_view rest = address.substr(8);
  size_t end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (host.empty()) return {};
  return "https://" + std::string(host);
}

std::string content_security_policy(const BuildConfig& config, const IpcSources& ipc) {
  std::vector<std::string> images = {"'self'", "data:"};
  auto add_image = [&](std::string origin) {
    if (!origin.empty() && std::find(images.begin(), images.end(), origin) == images.end())
      images.push_back(std::move(origin));
  };
  add_image(https_origin(config.site_origin));
  add_image(https_origin(config.backend_url));
  // The avatar hosts name the site's and the backend's hosts too; those are listed once.
  for (const std::string& host : config.avatar_hosts) add_image(https_origin("https://" + host));

  std::vector<std::string> connect;
  if (!ipc.scheme.empty()) connect.push_back(ipc.scheme);
  if (!ipc.origin.empty()) connect.push_back(ipc.origin);

  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  };
  // default-src covers the kinds of load without a directive of their own. base-uri and
  // form-action don't fall back to it, so leaving them out would leave them unrestricted.
  const std::vector<std::pair<std::string, std::string>> directives = {
      {"default-src", "'self'"}, {"img-src", join(images)}, {"style-src", "'self' 'unsafe-inline'"},
      {"font-src", "'self'"},    {"script-src", "'self'"},  {"connect-src", join(connect)},
      {"object-src", "'none'"},  {"base-uri", "'self'"},    {"form-action", "'none'"},
  };
  std::string policy;
  for (const auto& [name, sources] : directives) {
    if (!policy.empty()) policy += "; ";
    policy += name;
    // With both call sources empty, connect-src stands as a bare name, which a browser reads as
    // allowing no source.
    if (!sources.empty()) policy += " " + sources;
  }
  return policy;
}

std::string policy_for_html(std::string_view policy, std::span<const std::string_view> shell_hashes,
                            std::span<const std::string_view> inline_hashes, std::string_view nonce) {
  std::string extra;
  for (std::string_view h : shell_hashes) extra += " " + std::string(h);
  for (std::string_view h : inline_hashes) extra += " " + std::string(h);
  if (!nonce.empty()) extra += " 'nonce-" + std::string(nonce) + "'";

  std::string out;
  bool found = false;
  for (const std::string& d : text::split(policy, ';', true)) {
    std::string directive(text::trim(d));
    if (directive.empty()) continue;
    // The name must match whole or be followed by a space, so that "script-src-elem" is left as it
    // is. The additions go to script-src alone: a hash or nonce in style-src would make browsers
    // ignore its 'unsafe-inline'.
    if (directive == "script-src" || directive.starts_with("script-src ")) {
      directive += extra;
      found = true;
    }
    if (!out.empty()) out += "; ";
    out += directive;
  }
  // A policy without script-src gets one holding just the additions, and scripts then no longer
  // fall back to default-src.
  if (!found) out += (out.empty() ? "" : "; ") + std::string("script-src") + extra;
  return out;
}

std::string fresh_nonce() {
  // An empty nonce makes policy_for_html leave the nonce source out.
  if (!platform::crypto_ready()) return {};
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  // 16 bytes give 24 characters with padding; the macro's length also counts the terminating zero
  // that the returned string is built from.
  char b64[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

}  // namespace hub::context
