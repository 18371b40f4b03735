// Build-time tool: turns the page folder into the compiled-in asset table.
//
//   hub-asset-gen --ui DIR --script FILE --cpp OUT.cpp --blob OUT.bin
//
// Every file under DIR becomes one row, keyed "/" plus its path with forward slashes, holding one
// brotli stream of its bytes. The streams go into OUT.bin, which OUT.cpp embeds with .incbin (a
// table of 10 MB as C++ literals would take minutes to compile). FILE is the page interface script
// that the shells inject; it is embedded as it is, and its hash joins the policy's script hashes.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
  std::cerr << "hub-asset-gen: " << text << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

bool is_text(const std::string& key) {
  static const char* kText[] = {".html", ".htm", ".css", ".js", ".mjs", ".json", ".svg", ".txt", ".xml", ".map"};
  std::string lower = key;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* ext : kText)
    if (lower.ends_with(ext)) return true;
  return false;
}

std::string brotli(const std::string& bytes, bool text) {
  // Media gain nothing from compression; a low quality makes the encoder store them in
  // uncompressed meta-blocks quickly.
  int quality = text ? BROTLI_MAX_QUALITY : 4;
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli failed");
  out.resize(size);
  return out;
}

// "'sha256-<base64>'" as a policy source.
std::string policy_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr)) die("sha256 failed");
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The hashes of an HTML file's inline scripts (a script element without src) and style elements.
std::vector<std::string> inline_hashes(const std::string& html) {
  std::vector<std::string> out;
  const std::string lower = lower_ascii(html);
  for (const std::string tag : {"script", "style"}) {
    size_t pos = 0;
    while ((pos = lower.find("<" + tag, pos)) != std::string::npos) {
      size_t after = pos + 1 + tag.size();
      if (after < lower.size() && std::isalnum(static_cast<unsigned char>(lower[after]))) {
        pos = after;
        continue;
      }
      size_t open_end = lower.find('>', after);
      if (open_end == std::string::npos) break;
      std::string attributes = lower.substr(after, open_end - after);
      size_t close = lower.find("</" + tag, open_end + 1);
      if (close == std::string::npos) break;
      bool has_src = tag == "script" && attributes.find("src") != std::string::npos;
      std::string body = html.substr(open_end + 1, close - open_end - 1);
      if (!has_src && !body.empty()) out.push_back(policy_hash(body));
      pos = close;
    }
  }
  return out;
}

std::string cpp_text(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  for (const char* need : {"--ui", "--script", "--cpp", "--blob"})
    if (!opt.count(need)) die(std::string("missing ") + need);
  const fs::path ui = opt["--ui"], script = opt["--script"], cpp = opt["--cpp"], blob_path = opt["--blob"];
  const std::string blob_name = fs::absolute(blob_path).string();
  if (blob_name.find_first_of("\"\\\n") != std::string::npos) die("the build folder's path must not hold quotes");

  struct Row {
    std::string key;
    size_t offset, stream_size, size;
    std::vector<std::string> hashes;
  };
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(ui)) {
    if (!e.is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(e.path(), ui).generic_string(), e.path());
  }
  std::sort(files.begin(), files.end());

  std::string blob;
  std::vector<Row> rows;
  size_t raw_total = 0;
  for (const auto& [key, path] : files) {
    std::string bytes = read_file(path);
    std::string stream = brotli(bytes, is_text(key));
    Row r{key, blob.size(), stream.size(), bytes.size(), {}};
    if (lower_ascii(key).ends_with(".html")) r.hashes = inline_hashes(bytes);
    blob += stream;
    raw_total += bytes.size();
    rows.push_back(std::move(r));
  }
  const std::string script_bytes = read_file(script);
  if (lower_ascii(script_bytes).find("</script") != std::string::npos) die("the page interface must not hold </script");
  const size_t script_offset = blob.size();
  blob += script_bytes;
  if (blob.empty()) blob.push_back('\0');

  std::ostringstream c;
  c << "// Generated by hub-asset-gen from the page folder; do not edit.\n"
    << "#include \"context/assets.h\"\n#include \"context/page_bridge.h\"\n\n"
    << "__asm__(\".section .rodata\\n.balign 16\\n.global hub_asset_blob\\n.hidden hub_asset_blob\\n"
    << ".type hub_asset_blob, @object\\nhub_asset_blob:\\n.incbin \\\"" << blob_name << "\\\"\\n"
    << ".size hub_asset_blob, " << blob.size() << "\\n.previous\\n\");\n"
    << "extern \"C\" const unsigned char hub_asset_blob[];\n\n"
    << "namespace hub::context {\nnamespace {\n\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].hashes.empty()) continue;
    c << "const std::string_view kInline" << i << "[] = {";
    for (const auto& h : rows[i].hashes) c << cpp_text(h) << ", ";
    c << "};\n";
  }
  c << "const AssetEntry kEntries[] = {\n";
  for (const Row& r : rows)
    c << "    {" << cpp_text(r.key) << ", {hub_asset_blob + " << r.offset << ", " << r.stream_size << "}, " << r.size
      << "},\n";
  if (rows.empty()) c << "    {\"\", {}, 0},\n";
  c << "};\n";
  c << "const HtmlHashes kHtml[] = {\n";
  size_t html_count = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!lower_ascii(rows[i].key).ends_with(".html")) continue;
    ++html_count;
    c << "    {" << cpp_text(rows[i].key) << ", ";
    if (rows[i].hashes.empty())
      c << "{}";
    else
      c << "kInline" << i;
    c << "},\n";
  }
  if (html_count == 0) c << "    {\"\", {}},\n";
  c << "};\n";
  c << "const std::string_view kShellHashes[] = {" << cpp_text(policy_hash(script_bytes)) << "};\n\n";
  c << "}  // namespace\n\n"
    << "AssetTable embedded_asset_table() {\n"
    << "  return AssetTable(std::span(kEntries, " << rows.size() << "), std::span(kHtml, " << html_count
    << "), kShellHashes);\n}\n\n"
    << "std::string_view page_interface_script() {\n"
    << "  return {reinterpret_cast<const char*>(hub_asset_blob) + " << script_offset << ", " << script_bytes.size()
    << "};\n}\n\n"
    << "}  // namespace hub::context\n";

  write_file(blob_path, blob);
  write_file(cpp, c.str());
  std::cout << "hub-asset-gen: " << rows.size() << " files, " << raw_total << " bytes in " << script_offset
            << " bytes of streams\n";
  return 0;
}
