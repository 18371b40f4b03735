#include "account/token_store.h"

#include <array>
#include <chrono>
#include <thread>

#include "common/text.h"
#include "hubdata/log.h"
#include "installs/guard.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/protect.h"

namespace hub::account {

namespace fs = platform::fs;
using std::filesystem::path;

namespace {

constexpr std::uint64_t kMaxTokenFile = 1 << 20;  // a token blob is a few KiB; more is not ours
// Eleven tries have ten waits between them: 10 x 50 ms = 500 ms.
constexpr int kRenameAttempts = 11;
constexpr auto kRenameWait = std::chrono::milliseconds(50);

std::optional<path> sign_in_root() {
  auto base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / "Kestrip";
}

bool holds_sign_in(const path& folder) { return fs::is_file(folder / kRefreshFile); }

std::int64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The exp claim as a signed number of seconds; 0 for anything but a JSON integer.
std::int64_t expiry_of(const json::Value& claims) {
  if (!claims.is_object()) return 0;
  auto it = claims.find("exp");
  if (it == claims.end()) return 0;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    // A value above INT64_MAX has no signed form; 0 makes the token count as expired.
    return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<path> sign_in_folder() {
  auto root = sign_in_root();
  if (!root) return std::nullopt;
  return *root / "SignIn";
}

std::optional<SignInFolder> find_sign_in_folder() {
  auto root = sign_in_root();
  if (!root) return std::nullopt;
  // The order decides: with a refresh file in both folders, SignIn wins.
  for (auto [name, build] : {std::pair{"SignIn", "release"}, std::pair{"DevSharedSignIn", "dev"}}) {
    path folder = *root / name;
    if (holds_sign_in(folder)) return SignInFolder{folder, build};
  }
  return std::nullopt;
}

std::optional<std::string> read_protected_token(const path& file) {
  auto blob = fs::read_file(file, kMaxTokenFile);
  if (!blob || blob->empty()) return std::nullopt;
  auto opened = platform::protect::unprotect_for_user(*blob);
  if (!opened) return std::nullopt;
  std::string_view plain = opened->data.view();
  if (!text::is_valid_utf8(plain)) return std::nullopt;
  std::string_view token = text::trim_unicode(plain);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // One character past a group of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // A byte comes off the top as soon as 8 bits are there. "TWE" is 19, 22, 4, or 18 bits: bytes
    // 77 and 97 ("Ma") with two zero bits left. "TWF" ends in 5, leaves 01 and is refused below.
    // Older bits stay in the high end and do no harm, as the masks cut them off.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // What is left over of the last character must be zero, so each text has one encoding only.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<json::Value> jwt_claims(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // A token without a second dot uses all that follows the first. Padding is cut next because
  // base64url_decode refuses '='.
  if (auto second = payload.find('.'); second != std::string_view::npos) payload = payload.substr(0, second);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  return json::parse(*bytes, {.duplicate_keys_invalid = false});
}

bool access_token_fresh(std::string_view token, std::int64_t now) {
  auto claims = jwt_claims(token);
  std::int64_t exp = claims ? expiry_of(*claims) : 0;
  // With now at 1000, an exp of 1060 is not fresh and 1061 is. A token that does not decode gets 0
  // and so counts as expired.
  return exp > now + 60;
}

bool access_token_fresh(std::string_view token) { return access_token_fresh(token, unix_now()); }

std::expected<std::string, SignInReason> load_valid_access_token() {
  auto folder = find_sign_in_folder();
  if (!folder) return std::unexpected(SignInReason::NotSignedIn);
  auto token = read_protected_token(folder->path / kAccessFile);
  if (token && access_token_fresh(*token)) return std::move(*token);
  // A missing or unreadable access file ends here too, as an expired sign-in, because the refresh
  // file was there. The editor is looked for only after the token has failed.
  return std::unexpected(installs::unreal_editor_running() ? SignInReason::ExpiredEditorOpen : SignInReason::Expired);
}

std::string_view sign_in_hint(SignInReason reason) {
  switch (reason) {
    case SignInReason::Expired:
      return "Your sign-in expired. Sign in again to continue.";
    case SignInReason::ExpiredEditorOpen:
      return "The Unreal editor that is open renews your sign-in by itself, so you can try again in a minute. Or "
             "sign in here now.";
    case SignInReason::NotSignedIn:
      break;
  }
  return "You are not signed in on this PC. Sign in with your Skarnel account to download templates.";
}

Result<std::string> protect_token(std::string_view token) {
  auto sealed = platform::protect::protect_for_user(token, kTokenDescription);
  if (!sealed) return fail("Windows could not encrypt the sign-in for your account.");
  if (sealed->set_aside)
    hubdata::write_hub_log("The sign-in key could not be read, so it was kept as " +
                           text::path_text(*sealed->set_aside) +
                           " and a new key was made; sign-ins saved before then need a new sign-in.");
  return std::move(sealed->blob);
}

SysStatus write_file_atomic(const path& file, std::string_view bytes) {
  path tmp = file;
  tmp.replace_extension("bin.hubtmp");
  // The temporary name is ours: a link left there, symbolic or hard, is taken away rather than
  // written through.
  if (auto there = fs::lstat(tmp); there && (!there->is_file || there->links > 1)) (void)fs::remove_file(tmp);
  HUB_TRY_VOID(fs::write_private_file(tmp, bytes));
  SysStatus renamed;
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    renamed = fs::rename_replace(tmp, file);
    if (renamed) return {};
    if (attempt < kRenameAttempts) std::this_thread::sleep_for(kRenameWait);
  }
  (void)fs::remove_file(tmp);
  return renamed;
}

SysStatus write_sign_in_note(const path& marker) { return fs::write_private_file(marker, kSignInNote); }

Status store_sign_in(std::string_view access_token, std::string_view refresh_token) {
  auto folder = sign_in_folder();
  if (!folder) return fail("Could not find your local app data folder.");
  if (auto made = fs::create_private_directories(*folder); !made)
    return fail("Could not create the Kestrip sign-in folder (" + made.error().kind() + ").");

  // Both tokens are sealed before either file is touched, so a failure here leaves the old sign-in
  // whole.
  std::string access_blob = HUB_TRY(protect_token(access_token));
  std::string refresh_blob = HUB_TRY(protect_token(refresh_token));

  const path access_file = *folder / kAccessFile;
  const path refresh_file = *folder / kRefreshFile;
  // The old blob is kept in its sealed form and can be written back as it is. One that cannot be
  // read counts as none, and the rollback then removes the access file.
  std::optional<std::string> old_access;
  if (auto old = fs::read_file(access_file, kMaxTokenFile)) old_access = std::move(*old);

  if (auto w = write_file_atomic(access_file, access_blob); !w)
    return fail("Could not save the sign-in (" + w.error().kind() + ").");

  if (auto w = write_file_atomic(refresh_file, refresh_blob); !w) {
    // Never leave a new access token beside an old refresh token (or none): put the old one back.
    if (!old_access) {
      // If the new access file cannot be removed, the refresh file goes as well: without it the
      // folder no longer counts as a sign-in.
      if (!fs::remove_file(access_file)) {
        (void)fs::remove_file(access_file);
        (void)fs::remove_file(refresh_file);
      }
    } else if (!write_file_atomic(access_file, *old_access)) {
      (void)fs::remove_file(access_file);
      (void)fs::remove_file(refresh_file);
    }
    return fail("Could not save the sign-in (" + w.error().kind() + "). Close Unreal and try again.");
  }

  const path marker = *folder / kMarkerFile;
  // The note is optional: its failure does not undo a stored sign-in, and an existing one is not
  // rewritten.
  if (!fs::stat(marker)) (void)write_sign_in_note(marker);
  return {};
}

}  // namespace hub::account
