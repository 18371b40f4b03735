#include "installs/signature.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/crypto.h"
#include "platform/fs.h"

namespace hub::installs {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
// Legacy signatures sign the whole file, which is then held in memory; builds are capped at this.
constexpr std::uint64_t kLegacyCap = 1ull << 30;

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// prehashed selects what sig covers: a digest of the file or the file's own bytes. global_sig
// covers sig followed by trusted_comment, which ties the comment to this one signature.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_BYTES> sig;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_sig;
};

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  text = text::trim(text);
  // An empty text decodes to nothing we accept, and the decoder must not be handed no buffer.
  if (text.empty()) return std::nullopt;
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<PublicKey> parse_key(std::string_view line) {
  auto raw = base64(line);
  // Two algorithm letters, 8 bytes of key id and 32 bytes of key make 42; the exact size is what
  // keeps the copies below within the buffer.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(k.key.data(), raw->data() + 2 + kKeyIdBytes, k.key.size());
  return k;
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// untrusted comment, signature line, trusted comment, global signature: minisign's four lines.
std::optional<Signature> parse_signature(std::string_view text) {
  auto lines = text::split(text, '\n', true);
  while (!lines.empty() && without_cr(lines.back()).empty()) lines.pop_back();
  // Blank lines at the end are gone by now, so a final newline does not count as a fifth line.
  if (lines.size() != 4) return std::nullopt;
  constexpr std::string_view kUntrusted = "untrusted comment: ", kTrusted = "trusted comment: ";
  if (!lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;

  auto sig = base64(without_cr(lines[1]));
  // Two letters, 8 bytes of key id and 64 bytes of signature: 74 in all.
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return std::nullopt;
  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    s.prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    s.prehashed = true;
  else
    return std::nullopt;
  std::memcpy(s.key_id.data(), sig->data() + 2, kKeyIdBytes);
  std::memcpy(s.sig.data(), sig->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);

  // The global signature covers the comment without its prefix, and a carriage return left over
  // from CRLF line ends would change the signed bytes.
  s.trusted_comment = std::string(without_cr(lines[2]).substr(kTrusted.size()));
  auto global = base64(without_cr(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
  std::memcpy(s.global_sig.data(), global->data(), crypto_sign_BYTES);
  return s;
}

// The name must fill a whole tab-separated field: for "a.zip", the field "file:a.zip" matches and
// "file:a.zip.old" does not.
bool names_file(const std::string& trusted_comment, std::string_view file_name) {
  const std::string wanted = "file:" + std::string(file_name);
  for (const auto& field : text::split(trusted_comment, '\t', true))
    if (field == wanted) return true;
  return false;
}

// An error means that the file could not be read; false means that it was read and the signature
// does not match. verify_signature gives each its own message.
Result<bool> file_signature_holds(const std::filesystem::path& file, const Signature& s, const PublicKey& k) {
  namespace fs = platform::fs;
  if (s.prehashed) {
    crypto_generichash_state state;
    // Minisign's prehashed mode signs the unkeyed 64-byte BLAKE2b digest. Reading in pieces of 1
    // MiB keeps memory use independent of the file's size.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = fs::read_file_chunks(file, 1 << 20, [&](std::string_view piece) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
    if (!read) return fail(read.error().text());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    return crypto_sign_verify_detached(s.sig.data(), digest.data(), digest.size(), k.key.data()) == 0;
  }
  auto content = fs::read_file(file, kLegacyCap);
  if (!content) return fail(content.error().text());
  return crypto_sign_verify_detached(s.sig.data(), reinterpret_cast<const unsigned char*>(content->data()),
                                     content->size(), k.key.data()) == 0;
}

}  // namespace

std::string signature_name(std::string_view file_name) { return std::string(file_name) + ".minisig"; }

Status verify_signature(const std::filesystem::path& file, std::string_view file_name, std::string_view signature_text,
                        std::string_view public_key) {
  const std::string name(file_name);
  if (!platform::crypto_ready()) return fail("Could not verify " + name + ": the signature library did not start.");
  auto key = parse_key(public_key);
  if (!key) return fail("Could not verify " + name + ": the program's public key is not a minisign key.");
  auto sig = parse_signature(signature_text);
  if (!sig) return fail("Could not verify " + name + ": its signature is not a minisign signature.");
  // The id only tells which key was meant and proves nothing; comparing it first gives a clearer
  // answer than a failed signature would.
  if (sig->key_id != key->key_id) return fail("Could not verify " + name + ": it was signed with another key.");

  auto holds = file_signature_holds(file, *sig, *key);
  if (!holds) return fail("Could not verify " + name + ": it could not be read (" + holds.error() + ").");
  if (!*holds) return fail("Could not verify " + name + ": its signature does not match the file.");

  // The signed message is the 64 signature bytes followed directly by the comment's text.
  std::vector<unsigned char> global(sig->sig.begin(), sig->sig.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_sig.data(), global.data(), global.size(), key->key.data()) != 0)
    return fail("Could not verify " + name + ": its trusted comment does not match its signature.");
  // The comment counts only once the global signature holds, hence this place in the order.
  // Without this test, another file signed with the same key could stand in under this name.
  if (!names_file(sig->trusted_comment, file_name))
    return fail("Could not verify " + name + ": its signature was made for another file.");
  return {};
}

}  // namespace hub::installs
