#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hub::test {

// A minisign key pair made in the test with libsodium, signing as the minisign tool does.
class SigningKey {
 public:
  enum class Mode { prehashed, legacy };
  SigningKey();
  // The base64 public key line, as the configuration holds it.
  std::string public_key() const;
  // The text of a ".minisig" file for content published as file_name. Without a trusted comment
  // the tool's default one is written ("timestamp:{t}\tfile:{file_name}\thashed").
  std::string sign(std::string_view content, std::string_view file_name, Mode mode = Mode::prehashed,
                   std::optional<std::string> trusted_comment = std::nullopt) const;
  // Signs the file and writes "{file}.minisig" beside it.
  void sign_file(const std::filesystem::path& file, Mode mode = Mode::prehashed) const;
  // The same key id with another key: a forgery that only the signature check can catch.
  SigningKey with_same_id() const;

 private:
  unsigned char m_id[8];
  unsigned char m_pk[32];
  unsigned char m_sk[64];
};

}  // namespace hub::test
