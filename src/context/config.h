#pragma once

#include <string>
#include <vector>

namespace hub::context {

// The build's configuration. It is handed by value to whatever needs it; nothing reads it from a
// global, so tests and the test host give their own.
struct BuildConfig {
  std::string backend_url;                // "https://" and the hosted backend's host, no trailing slash
  std::string api_key;                    // the backend's publishable API key
  std::string site_origin;                // the maker's site, "https://" and host, no trailing slash
  std::string template_host;              // the object store domain that template download addresses must name
  std::vector<std::string> avatar_hosts;  // hosts the page may load account pictures from
  std::string video_base;                 // the video site's base address (watch pages at /watch?v=)
  std::string public_key;                 // minisign public key (base64) that verifies every downloaded build
  std::string ca_file;                    // extra CA bundle for TLS; empty means the system's store
};

// The record compiled in from config/release.json (or the file given to CMake).
BuildConfig release_config();

}  // namespace hub::context
