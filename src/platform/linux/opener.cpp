/*
 * Turns local paths into file URIs and hands URIs to the desktop's default handler through GIO.
 * open_path builds the URI and passes it to open_uri, where the scheme check sits, so paths and
 * caller-supplied addresses pass the same gate.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include "common/text.h"

namespace hub::platform {

bool Opener::allowed(const std::string& uri) {
  return text::istarts_with_ascii(uri, "https://") || text::istarts_with_ascii(uri, "file:///");
}

std::string file_uri(const std::filesystem::path& p) {
  GError* error = nullptr;
  // GLib accepts only absolute paths here, so a relative one is first resolved against the current
  // directory; failure yields an empty string, which open_path reports.
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(p).c_str(), nullptr, &error);
  if (!uri) {
    if (error) g_error_free(error);
    return {};
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

Status Opener::open_path(const std::filesystem::path& p) {
  std::string uri = file_uri(p);
  if (uri.empty()) return fail("The path cannot be opened: " + text::path_text(p));
  return open_uri(uri);
}

Status SystemOpener::open_uri(const std::string& uri) {
  if (!allowed(uri)) return fail("Only https and file addresses can be opened.");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string msg = error && error->message ? error->message : "The address could not be opened.";
    if (error) g_error_free(error);
    return fail(text::utf8_lossy(msg));
  }
  return {};
}

}  // namespace hub::platform
