/*
 * Builds minisign keys and signatures in memory with libsodium. The constructor makes a random key
 * pair and id; public_key() and sign() both embed that id, which ties a signature to its key.
 * sign_file() wraps sign() for a file on disk.
 */
#include "support/minisign.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/temp_root.h"

namespace hub::test {

namespace {

std::string b64(const unsigned char* data, size_t n) {
  // The encoded length counts the closing NUL: 42 bytes need 56 characters plus one, so the string
  // is cut back to 56 below.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

SigningKey::SigningKey() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(m_pk, m_sk);
  randombytes_buf(m_id, sizeof m_id);
}

SigningKey SigningKey::with_same_id() const {
  SigningKey other;
  std::memcpy(other.m_id, m_id, sizeof m_id);
  return other;
}

std::string SigningKey::public_key() const {
  // 2 algorithm bytes, 8 of key id and 32 of key make 42. The letters stay "Ed" for both signing
  // modes.
  unsigned char raw[42];
  raw[0] = 'E';
  raw[1] = 'd';
  std::memcpy(raw + 2, m_id, 8);
  std::memcpy(raw + 10, m_pk, 32);
  return b64(raw, sizeof raw);
}

std::string SigningKey::sign(std::string_view content, std::string_view file_name, Mode mode,
                             std::optional<std::string> trusted_comment) const {
  unsigned char sig_line[74];
  sig_line[0] = 'E';
  // "ED" marks a signature over the 64-byte BLAKE2b digest, "Ed" one over the content itself. A
  // verifier picks its input by these letters, so they must match the branch below.
  sig_line[1] = mode == Mode::prehashed ? 'D' : 'd';
  std::memcpy(sig_line + 2, m_id, 8);
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  if (mode == Mode::prehashed) {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, bytes, content.size(), nullptr, 0);
    crypto_sign_detached(sig_line + 10, nullptr, digest, sizeof digest, m_sk);
  } else {
    crypto_sign_detached(sig_line + 10, nullptr, bytes, content.size(), m_sk);
  }
  std::string comment = trusted_comment.value_or("timestamp:1700000000\tfile:" + std::string(file_name) +
                                                 (mode == Mode::prehashed ? "\thashed" : ""));
  // The second signature covers the 64 raw signature bytes followed by the comment, without the 10
  // bytes of letters and id. Changing the comment therefore breaks it.
  std::vector<unsigned char> global(sig_line + 10, sig_line + 74);
  global.insert(global.end(), comment.begin(), comment.end());
  unsigned char global_sig[64];
  crypto_sign_detached(global_sig, nullptr, global.data(), global.size(), m_sk);
  return "untrusted comment: signature from a test key\n" + b64(sig_line, sizeof sig_line) +
         "\ntrusted comment: " + comment + "\n" + b64(global_sig, sizeof global_sig) + "\n";
}

void SigningKey::sign_file(const std::filesystem::path& file, Mode mode) const {
  write_text(file.string() + ".minisig", sign(read_text(file), file.filename().string(), mode));
}

}  // namespace hub::test
