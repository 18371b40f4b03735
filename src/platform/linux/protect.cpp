#include "platform/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/linux/fd.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace hub::platform::protect {

namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The largest length that the blob's two length bytes can hold.
constexpr std::size_t kMaxDescription = 0xffff;
constexpr const char* kKeyFile = "user.key";

struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // The source is cleared at once, so a move leaves only one copy of the key behind.
  Key(Key&& other) noexcept : bytes(other.bytes) { sodium_memzero(other.bytes.data(), kKeySize); }
  ~Key() { sodium_memzero(bytes.data(), kKeySize); }
};

int open_no_follow(const fs::path& p, int flags) {
  int fd;
  // O_NOFOLLOW makes a symbolic link at the final name fail, and O_NONBLOCK keeps the open from
  // waiting on a FIFO, which read_key then refuses by its type.
  do fd = ::open(p.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  return fd;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// The key file must be a plain file of ours holding exactly one key; anything else is refused
// rather than trusted (EINVAL). A plain file of ours, closed to others, of another length cannot
// be a key of anyone's: `damaged` then names it, so the one who makes keys may replace it.
SysResult<Key> read_key(const fs::path& file, std::optional<FileId>* damaged = nullptr) {
  HUB_TRY_VOID(fs::check_fault(fs::Op::read, file));
  Fd file_fd(open_no_follow(file, O_RDONLY));
  if (!file_fd) return sys_fail_last();
  const int fd = file_fd.get();
  struct stat st {};
  Key key;
  SysStatus r;
  if (::fstat(fd, &st) != 0) {
    r = sys_fail_last();
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(kKeySize)) {
    if (damaged && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
      *damaged = FileId{st.st_dev, st.st_ino};
    r = sys_fail_errno(EINVAL);
  } else {
    std::size_t got = 0;
    while (r && got < kKeySize) {
      ssize_t n = ::read(fd, key.bytes.data() + got, kKeySize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        r = sys_fail_last();
      else if (n == 0)
        r = sys_fail_errno(EINVAL);
      else
        got += static_cast<std::size_t>(n);
    }
    if (r && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) r = sys_fail_last();
  }
  if (!r) return sys_fail(r.error());
  return key;
}

SysResult<std::string> random_tag() {
  std::array<std::byte, 8> tag{};
  HUB_TRY_VOID(random_bytes(tag));
  return text::hex(tag);
}

// Moves the damaged key file aside under a name that says so. Another process may have replaced
// it in the meantime: a good key moved by mistake goes back, and nothing counts as set aside.
SysResult<std::optional<fs::path>> set_damaged_key_aside(const fs::path& file, FileId damaged) {
  HUB_TRY_VOID(fs::check_fault(fs::Op::rename, file));
  fs::path aside = file;
  aside += ".damaged-" + HUB_TRY(random_tag());
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>();  // someone else moved it first
    return sys_fail_last();
  }
  struct stat st {};
  if (::lstat(aside.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == damaged) return std::optional(aside);
  (void)::link(aside.c_str(), file.c_str());
  ::unlink(aside.c_str());
  return std::optional<fs::path>();
}

// The first protect makes the key. Two processes (the program and the plugin) may race here: the
// key is written under a name of its own and linked into place, so exactly one key wins and both
// use it. A damaged key opens nothing any more, so it is kept aside and a new one made in its place.
SysResult<Key> load_or_create_key(std::optional<fs::path>& set_aside) {
  fs::path folder = key_folder();
  if (folder.empty()) return sys_fail_errno(ENOENT);
  std::optional<FileId> damaged;
  auto existing = read_key(folder / kKeyFile, &damaged);
  if (existing) return existing;
  if (damaged)
    set_aside = HUB_TRY(set_damaged_key_aside(folder / kKeyFile, *damaged));
  else if (!existing.error().not_found())
    return existing;

  HUB_TRY_VOID(fs::create_private_directories(folder));
  Key fresh;
  HUB_TRY_VOID(random_bytes(std::as_writable_bytes(std::span(fresh.bytes))));
  fs::path tmp = folder / (std::string(kKeyFile) + "." + HUB_TRY(random_tag()) + ".tmp");
  auto written = fs::write_private_file(
      tmp, std::string_view(reinterpret_cast<const char*>(fresh.bytes.data()), fresh.bytes.size()));
  if (!written) {
    ::unlink(tmp.c_str());
    return sys_fail(written.error());
  }
  int linked = ::link(tmp.c_str(), (folder / kKeyFile).c_str());
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && link_errno != EEXIST) return sys_fail_errno(link_errno);
  return read_key(folder / kKeyFile);
}

void put_u16(std::string& out, std::size_t v) {
  // Low byte first: 258 is stored as 02 01, the order unprotect_for_user reads.
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

}  // namespace

// At least one byte is allocated, so an empty secret still has a valid pointer to pass on.
SecretBytes::SecretBytes(std::size_t size) : m_data(new char[size ? size : 1]), m_size(size) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
  other.m_data = nullptr;
  other.m_size = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old contents are cleared before the pointer is replaced; the self-move test keeps an
    // object from wiping the data it is about to keep.
    wipe();
    m_data = other.m_data;
    m_size = other.m_size;
    other.m_data = nullptr;
    other.m_size = 0;
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  if (!m_data) return;
  sodium_memzero(m_data, m_size);
  delete[] m_data;
  m_data = nullptr;
  m_size = 0;
}

void SecretBytes::shrink(std::size_t size) {
  if (size >= m_size) return;
  // The cut-off tail must be cleared now, because wipe later covers only m_size bytes.
  sodium_memzero(m_data + size, m_size - size);
  m_size = size;
}

fs::path key_folder() {
  auto config = config_home();
  if (!config) return {};
  return *config / "skarnel" / "protect";
}

SysResult<Sealed> protect_for_user(std::string_view data, std::string_view description) {
  if (!crypto_ready()) return sys_fail_errno(ENOSYS);
  if (description.size() > kMaxDescription) return sys_fail_errno(EINVAL);
  Sealed sealed;
  Key key = HUB_TRY(load_or_create_key(sealed.set_aside));

  std::string& blob = sealed.blob;
  blob += static_cast<char>(kVersion);
  put_u16(blob, description.size());
  blob += description;
  const std::size_t header = blob.size();
  std::array<std::byte, kNonceSize> nonce{};
  HUB_TRY_VOID(random_bytes(nonce));
  blob.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const std::size_t sealed_at = blob.size();
  blob.resize(sealed_at + data.size() + kTagSize);

  unsigned long long sealed_size = 0;
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + sealed_at, &sealed_size, reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, header,
      nullptr, reinterpret_cast<const unsigned char*>(nonce.data()), key.bytes.data());
  blob.resize(sealed_at + static_cast<std::size_t>(sealed_size));
  return sealed;
}

SysResult<Unprotected> unprotect_for_user(std::string_view blob) {
  if (!crypto_ready()) return sys_fail_errno(ENOSYS);
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  if (blob.size() < 3 || in[0] != kVersion) return sys_fail_errno(EBADMSG);
  // With length bytes 05 00 the description has 5 bytes and the header ends at offset 8.
  const std::size_t description_size = in[1] | (static_cast<std::size_t>(in[2]) << 8);
  const std::size_t header = 3 + description_size;
  // This also keeps the later subtraction of the tag size from wrapping below zero; an empty
  // plaintext passes with exactly this size.
  if (blob.size() < header + kNonceSize + kTagSize) return sys_fail_errno(EBADMSG);

  fs::path folder = key_folder();
  if (folder.empty()) return sys_fail_errno(ENOENT);
  // No key is created here, as a fresh one could not open an existing blob.
  Key key = HUB_TRY(read_key(folder / kKeyFile));

  const std::size_t sealed_at = header + kNonceSize;
  const std::size_t sealed_size = blob.size() - sealed_at;
  Unprotected out{SecretBytes(sealed_size - kTagSize), std::string(blob.substr(3, description_size))};
  unsigned long long opened = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data.data()), &opened, nullptr,
                                                 in + sealed_at, sealed_size, in, header, in + header,
                                                 key.bytes.data()) != 0)
    return sys_fail_errno(EBADMSG);
  out.data.shrink(static_cast<std::size_t>(opened));
  return out;
}

}  // namespace hub::platform::protect
