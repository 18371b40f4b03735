/*
 * Checks the path of a page file from the build to the answer: a generator packs files and hashes
 * inline code, a table holds the Brotli streams under sorted keys, and a request is resolved to a
 * key, unpacked and given a content type. Some tests use the table built into the program, others
 * a small one compressed on the spot. The last test runs the generator as a separate program on a
 * temporary tree and searches the source it writes.
 */
#include "context/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "support/temp_root.h"

namespace hub::context {
namespace {

namespace fs = std::filesystem;

std::string compress(const std::string& bytes) {
  // Goes in as the room available and comes back as the bytes written, so the string is cut to it
  // afterwards.
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table of our own, sorted by key as the generator sorts it.
class Fixture {
 public:
  explicit Fixture(const std::map<std::string, std::string>& files) {
    // Walking a std::map yields the keys in ascending order, which gives the sorted table. All the
    // streams are stored before the loop below takes pointers into them; a vector that grew in
    // between could move its strings and leave those pointers dangling.
    for (const auto& [key, bytes] : files) m_streams.push_back({key, compress(bytes), bytes.size()});
    for (const auto& s : m_streams)
      m_entries.push_back({s.key, {reinterpret_cast<const unsigned char*>(s.stream.data()), s.stream.size()}, s.size});
  }
  // Keep the fixture alive for as long as the table is used, because the entries refer to bytes it
  // owns.
  AssetTable table() const { return AssetTable(m_entries, {}, {}); }

 private:
  struct Stream {
    std::string key, stream;
    size_t size;
  };
  std::vector<Stream> m_streams;
  std::vector<AssetEntry> m_entries;
};

// HUB_PAGE_DIR is set by the build and names the page's source directory. Comparing with the files
// on disk means that a changed page file needs a rebuilt table.
TEST(EmbeddedAssets, EveryPageFileRoundTripsByteForByte) {
  const fs::path ui = HUB_PAGE_DIR;
  AssetTable table = embedded_asset_table();
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys use forward slashes on any platform and start with one, such as "/i18n/de.js".
    std::string key = "/" + fs::relative(e.path(), ui).generic_string();
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, test::read_text(e.path())) << key;
  }
  // The loop shows that the files are in the table; equal counts show that the table holds nothing
  // else.
  EXPECT_EQ(table.entries().size(), files);
  EXPECT_TRUE(std::is_sorted(table.entries().begin(), table.entries().end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; }));
  // The page has no inline code to hash, so the one hash expected is that of the shell script.
  EXPECT_TRUE(table.inline_hashes("/index.html").empty());
  ASSERT_EQ(table.shell_script_hashes().size(), 1u);
  EXPECT_TRUE(table.shell_script_hashes()[0].starts_with("'sha256-"));
}

TEST(EmbeddedAssets, ServesThePageForRootAndUnknownPaths) {
  AssetTable table = embedded_asset_table();
  // A path that matches no file gets the page itself rather than a failure. "/index" arrives there
  // by another way, since adding ".html" gives a real key.
  for (std::string_view path : {"/", "", "/nowhere", "/settings/pane", "/index"}) {
    auto r = serve_page_request(table, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->key, "/index.html") << path;
    EXPECT_TRUE(r->is_html);
    EXPECT_EQ(r->content_type, "text/html; charset=utf-8");
  }
  auto png = serve_page_request(table, "/cube.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->key, "/cube.png");
  EXPECT_EQ(png->content_type, "image/png");
  EXPECT_FALSE(png->is_html);
}

TEST(AssetLookups, FirstHitWins) {
  // Both "/about" and "/about.html" exist so that the order of the lookups shows in the result.
  // The picture's bytes contain NULs, so its length of 10 is given explicitly.
  Fixture f(std::map<std::string, std::string>{{"/index.html", "<!DOCTYPE html>index"},
                                               {"/about.html", "about"},
                                               {"/about", "plain about"},
                                               {"/docs/index.html", "docs"},
                                               {"/i18n/de.js", "window.I18N_DE = {};\n"},
                                               {"/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
                                               {"/thumbs/a b.jpg", "jpeg"}});
  AssetTable table = f.table();
  struct Case {
    std::string_view path, key;
  };
  // A path is trimmed of slashes and decoded, then tried as it is, with ".html" and with
  // "/index.html", before the page is used. "/i18n" has files below it but no index of its own, so
  // it ends at the page.
  const Case cases[] = {
      {"/about", "/about"},               // the path itself before the path plus ".html"
      {"/docs", "/docs/index.html"},      // the path plus "/index.html"
      {"/docs/", "/docs/index.html"},     // trailing "/" dropped first
      {"//i18n/de.js//", "/i18n/de.js"},  // every leading and trailing "/" dropped
      {"/I18N/de.js", "/index.html"},     // keys are case-sensitive
      {"/i18n/de%2Ejs", "/i18n/de.js"},   // escapes decoded
      {"/thumbs/a%20b.jpg", "/thumbs/a b.jpg"},
      {"/logo.png", "/logo.png"},
      {"/i18n", "/index.html"},
      {"/i18n/de.js/..", "/index.html"},  // no path arithmetic: not a key, so the page
  };
  for (const Case& c : cases) {
    auto r = serve_page_request(table, c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
  }
  EXPECT_EQ(serve_page_request(table, "/i18n/de.js")->body, "window.I18N_DE = {};\n");
  EXPECT_EQ(serve_page_request(table, "/i18n/de.js")->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(serve_page_request(table, "/logo.png")->content_type, "image/png");
  // The key has no extension and its bytes do not look like HTML, so this answer is not treated as
  // a page.
  EXPECT_FALSE(serve_page_request(table, "/about")->is_html);
}

TEST(AssetLookups, WithoutAnIndexAnUnknownPathFails) {
  // With no "/index.html" to fall back on, even "/" has no answer.
  Fixture f(std::map<std::string, std::string>{{"/a.js", "a"}});
  EXPECT_FALSE(serve_page_request(f.table(), "/b.js"));
  EXPECT_FALSE(serve_page_request(f.table(), "/"));
  EXPECT_FALSE(f.table().get("/b.js"));
}

TEST(AssetLookups, ABrokenStreamIsNotServed) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  // The five bytes do not unpack to the stated 40, so the lookup yields nothing. The page request
  // cannot fall back either, as the broken entry is the page.
  const AssetEntry entries[] = {{"/index.html", junk, 40}};
  AssetTable table(entries, {}, {});
  EXPECT_FALSE(table.get("/index.html"));
  EXPECT_FALSE(serve_page_request(table, "/"));
}

TEST(ContentType, FromTheNameElseFromTheBytes) {
  struct Case {
    std::string_view key, bytes, type;
  };
  // Rows with empty bytes show that the extension decides alone, in either letter case. The rest
  // have no extension: known leading bytes give a type, and plain text ends as
  // application/octet-stream. The RIFF row states its length of 16 because the literal contains
  // NULs.
  const Case cases[] = {
      {"/styles.css", "", "text/css; charset=utf-8"},
      {"/fonts/Geist-Variable.woff2", "", "font/woff2"},
      {"/hover/x.webp", "", "image/webp"},
      {"/thumbs/x.JPG", "", "image/jpeg"},
      {"/LICENSE", "plain", "application/octet-stream"},
      {"/blob", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/clip", std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/page", "<!DOCTYPE html><p>", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key, c.bytes), c.type) << c.key;
}

// Builds a hash source as a policy spells it, apart from the generator's own code, so the two can
// be compared. A SHA-256 digest of 32 bytes gives 44 base64 characters and a terminator, which
// fits in 64; the returned length leaves the terminator out.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

TEST(AssetGenerator, KeysEveryFileAndHashesInlineCode) {
  test::TempRoot root;
  const std::string script = "console.log('in');";
  const std::string style = "p { color: red; }";
  // One script has src and an empty body, the other has upper-case tags and an attribute, so the
  // generator must ignore letter case and tell the two kinds apart.
  test::write_text(root / "ui/index.html", "<html><head><style>" + style + "</style><script src=\"a.js\"></script>" +
                                               "<SCRIPT type=\"module\">" + script + "</SCRIPT></head></html>");
  test::write_text(root / "ui/i18n/de.js", "x");
  test::write_text(root / "ui/assets/nested/deep.svg", "<svg/>");
  test::write_text(root / "shell.js", "shell();");
  const fs::path tool = fs::path(HUB_BINARY_DIR) / "hub-asset-gen";
  const std::string command = tool.string() + " --ui " + (root / "ui").string() + " --script " +
                              (root / "shell.js").string() + " --cpp " + (root / "out.cpp").string() + " --blob " +
                              (root / "out.bin").string() + " > /dev/null";
  // Asserted, since without a successful run there is no output to read.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string cpp = test::read_text(root / "out.cpp");
  for (std::string_view key : {"\"/index.html\"", "\"/i18n/de.js\"", "\"/assets/nested/deep.svg\""})
    EXPECT_NE(cpp.find(key), std::string::npos) << key;
  // The hash covers the exact bytes between the tags; a space added or lost there would give
  // another value and the browser would refuse the code.
  EXPECT_NE(cpp.find(sha256_source(script)), std::string::npos);
  EXPECT_NE(cpp.find(sha256_source(style)), std::string::npos);
  EXPECT_NE(cpp.find(sha256_source("shell();")), std::string::npos);
  // The script with src= has no inline code to hash.
  EXPECT_EQ(cpp.find(sha256_source("")), std::string::npos);
}

}  // namespace
}  // namespace hub::context
