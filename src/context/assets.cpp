/*
 * Answers page requests from the compiled-in table. A request path becomes a short list of
 * candidate keys, a binary search finds the entry, its brotli stream is decoded into a new string,
 * and the content type follows from the key or the first bytes. Nothing is cached, so each request
 * pays for its own decoding.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "common/text.h"

namespace hub::context {

const AssetEntry* AssetTable::find(std::string_view key) const {
  // The search relies on the entries being sorted by key. It lands on the first key not below the
  // wanted one, so the equality test must follow: "/b" among "/a" and "/c" lands on "/c" and is a
  // miss.
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == m_entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  std::string out(e->size, '\0');
  // Goes in as the buffer's capacity and comes out as the length written. A stream longer than the
  // entry's size fails in the decoder, a shorter one fails the comparison.
  size_t decoded = out.size();
  auto* dest = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(e->stream.size(), e->stream.data(), &decoded, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != e->size)
    return std::nullopt;
  return out;
}

std::span<const std::string_view> AssetTable::inline_hashes(std::string_view html_key) const {
  for (const HtmlHashes& h : m_html)
    if (h.key == html_key) return h.hashes;
  return {};
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> by_extension{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // Only the last dot of the last path segment counts: "/v1.2/logo" has no extension,
  // "/app.min.JS" has ".js". An unknown extension goes on to the byte tests.
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = text::ascii_lower(name.substr(dot));
    for (const auto& [e, type] : by_extension)
      if (e == ext) return std::string(type);
  }
  // The name says nothing: look at the first bytes.
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  // RIFF is a container that WAV and AVI use too, so the format name at byte 8 has to match as
  // well.
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts("wOF2")) return "font/woff2";
  if (starts("<!DOCTYPE html") || starts("<!doctype html") || starts("<html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

std::optional<PageResponse> serve_page_request(const AssetTable& table, std::string_view request_path) {
  // Decoding comes before trimming, so an escaped slash at either end is cut off too. "/settings/"
  // becomes "settings"; "/" becomes empty and then "index.html".
  std::string path = text::percent_decode(request_path);
  size_t first = path.find_first_not_of('/');
  size_t last = path.find_last_not_of('/');
  path = first == std::string::npos ? std::string() : path.substr(first, last - first + 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    const AssetEntry* entry = table.find(key);
    if (!entry) continue;
    auto body = table.get(entry->key);
    // A hit that can't be decoded ends the request; the later candidates are not tried.
    if (!body) return std::nullopt;
    PageResponse r;
    r.key = key;
    // The type follows the key that was found, not the requested path: "/settings" answered by
    // "/index.html" is sent as HTML.
    r.content_type = content_type_for(key, *body);
    r.is_html = key.ends_with(".html");
    r.body = std::move(*body);
    return r;
  }
  return std::nullopt;
}

}  // namespace hub::context
