#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

// Data protection for the current user: a blob that only this user can open again, as Windows'
// data protection API gives. Here the blob is sealed with XChaCha20-Poly1305 under a random key of
// the user's own, kept in a 0600 file inside a 0700 folder of the user's configuration
// ($XDG_CONFIG_HOME/skarnel/protect/user.key). The description travels inside the blob and is
// authenticated with it. A blob made under another key, tampered with or cut short does not open.
namespace hub::platform::protect {

// Bytes that are overwritten with zeros when they go away (decrypted secrets).
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::string_view view() const { return {m_data, m_size}; }
  char* data() { return m_data; }
  std::size_t size() const { return m_size; }
  void shrink(std::size_t size);  // the bytes past size are wiped

 private:
  void wipe();
  char* m_data = nullptr;
  std::size_t m_size = 0;
};

// The folder of the user's key; created on the first protect.
std::filesystem::path key_folder();

struct Sealed {
  std::string blob;
  // Where this call kept a damaged key file (a plain 0600 file of the user's own of another
  // length than a key's) before it made a new key; none when the key was sound or missing. What
  // the old key sealed no longer opens; the caller tells the user's log.
  std::optional<std::filesystem::path> set_aside;
};

// Seals data for this user. Fails when the key cannot be made or read, or the generator fails. A
// key file that is a link, no plain file or not the user's is refused, never replaced, and so is
// one of another length than a key's that others can read. A key that others could read is closed
// to them (0600) and used.
SysResult<Sealed> protect_for_user(std::string_view data, std::string_view description);

struct Unprotected {
  SecretBytes data;
  std::string description;
};
// Opens a blob of protect_for_user. Any blob that does not open fails (EBADMSG); a missing or
// unusable key fails too.
SysResult<Unprotected> unprotect_for_user(std::string_view blob);

}  // namespace hub::platform::protect
