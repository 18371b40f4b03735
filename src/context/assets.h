#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hub::context {

// One embedded page file: its key ("/index.html", "/i18n/de.js") and its bytes as one brotli stream.
struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> stream;
  std::size_t size = 0;  // decoded length
};

// The policy hashes of the inline scripts and styles of one HTML file ("'sha256-...'").
struct HtmlHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// A handle on the compiled-in table of the page's files. It only refers to static data, so it is
// cheap to copy and safe to read from any thread. Entries are sorted by key (byte order).
class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::span<const AssetEntry> entries, std::span<const HtmlHashes> html,
             std::span<const std::string_view> shell_hashes)
      : m_entries(entries), m_html(html), m_shell_hashes(shell_hashes) {}

  // The decoded bytes of one file, decoded anew on every call; none for a key outside the table
  // (keys compare byte for byte).
  std::optional<std::string> get(std::string_view key) const;
  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return m_entries; }
  // The inline hashes of one HTML key (empty for a file without inline code or outside the table).
  std::span<const std::string_view> inline_hashes(std::string_view html_key) const;
  // The hashes of the scripts the shell injects into every page.
  std::span<const std::string_view> shell_script_hashes() const { return m_shell_hashes; }

 private:
  std::span<const AssetEntry> m_entries;
  std::span<const HtmlHashes> m_html;
  std::span<const std::string_view> m_shell_hashes;
};

// The table built from ui/ at build time (generated source).
AssetTable embedded_asset_table();

// What the shell answers for one page request.
struct PageResponse {
  std::string key;           // the entry that was served ("/index.html" for the fall-back)
  std::string body;          // decoded bytes
  std::string content_type;  // "text/html; charset=utf-8", "image/png" ...
  bool is_html = false;      // HTML answers carry the policy header (see html_policy_header)
};

// Serves a request path ("/", "/i18n/de.js", "/settings"; percent escapes are decoded, query and
// fragment must already be cut off). Look-ups, first hit wins: the path, the path plus ".html",
// the path plus "/index.html", then "/index.html". None only when even that is missing.
std::optional<PageResponse> serve_page_request(const AssetTable& table, std::string_view request_path);

// The content type of a file, from its name and, where the name says nothing, its first bytes.
std::string content_type_for(std::string_view key, std::string_view bytes);

}  // namespace hub::context
