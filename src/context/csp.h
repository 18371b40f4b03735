#pragma once

#include <span>
#include <string>
#include <string_view>

#include "context/config.h"

namespace hub::context {

// The shell's origins that the policy names for the page's calls to the native side.
struct IpcSources {
  std::string scheme;  // "hub-ipc:"; empty when the shell has none
  std::string origin;  // "hub-ipc://localhost", or the test host's "http://127.0.0.1:{port}"
};

// The page's content security policy: nine directives, joined by "; ".
std::string content_security_policy(const BuildConfig& config, const IpcSources& ipc);

// The policy as served with one HTML file: script-src gains the shell's script hashes, the file's
// own inline hashes and the nonce ("'nonce-...'").
std::string policy_for_html(std::string_view policy, std::span<const std::string_view> shell_hashes,
                            std::span<const std::string_view> inline_hashes, std::string_view nonce);

// A fresh nonce: 16 random bytes in base64.
std::string fresh_nonce();

// "https://host" of an https origin or address (lower-case scheme, no path, no trailing slash);
// empty when it is not an https address.
std::string https_origin(std::string_view address);

}  // namespace hub::context
