#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/result.h"

// The browser sign-in kept on disk for this user, in a folder that the Kestrip plugin in the Unreal
// editor reads and renews too. Every call reads the files anew; nothing is cached in memory. The
// program itself never renews a token.
//
// Folders under the sign-in root ($LOCALAPPDATA/Kestrip): "SignIn" (the one this program writes,
// build tag "release") and "DevSharedSignIn" (only read, build tag "dev"). A folder holds a sign-in
// while its refresh file exists. Each token file is one blob protected for this user
// (platform/protect.h) around the token's UTF-8 text.
namespace hub::account {

inline constexpr std::string_view kAccessFile = "Ormandel_AuthAccess.bin";
inline constexpr std::string_view kRefreshFile = "Ormandel_AuthRefresh.bin";
inline constexpr std::string_view kMarkerFile = "Ormandel_SignInMoved.marker";
inline constexpr std::string_view kSignInNote = "Kestrip keeps one sign-in per Windows user in this folder.";
// The description sealed into every token blob.
inline constexpr std::string_view kTokenDescription = "Ormandel_ApiKey";

struct SignInFolder {
  std::filesystem::path path;
  std::string build;  // "release" or "dev"
};

// Why there is no fresh access token.
enum class SignInReason : std::uint8_t { Expired = 0, ExpiredEditorOpen = 1, NotSignedIn = 2 };

// $LOCALAPPDATA/Kestrip/SignIn, neither made nor looked at; none without a LOCALAPPDATA.
std::optional<std::filesystem::path> sign_in_folder();
// The first of SignIn and DevSharedSignIn that holds a sign-in.
std::optional<SignInFolder> find_sign_in_folder();

// The token of one token file, trimmed of white space; none on every failure (missing, empty,
// not ours, tampered, not UTF-8, only white space).
std::optional<std::string> read_protected_token(const std::filesystem::path& file);

// The decoded payload of a JWT (the signature is not checked); none when it does not decode.
std::optional<json::Value> jwt_claims(std::string_view token);
// Strict base64url without padding: the alphabet A-Z a-z 0-9 - _ only, canonical final bits.
std::optional<std::string> base64url_decode(std::string_view text);

// Fresh when its "exp" lies more than 60 seconds after now (Unix seconds).
bool access_token_fresh(std::string_view token);
bool access_token_fresh(std::string_view token, std::int64_t now);

// The fresh access token of the sign-in folder, or why there is none.
std::expected<std::string, SignInReason> load_valid_access_token();
// The sentence the user sees for a reason.
std::string_view sign_in_hint(SignInReason reason);

// The token sealed for this user, or "Windows could not encrypt the sign-in for your account."
Result<std::string> protect_token(std::string_view token);
// Writes through "{name}.hubtmp" and renames it into place, retrying the rename for about half a
// second while another process holds the file.
SysStatus write_file_atomic(const std::filesystem::path& file, std::string_view bytes);
// Stores a new sign-in in SignIn (made 0700, files 0600), rolling the access file back when the
// refresh file cannot be written. Answers one user text on failure.
Status store_sign_in(std::string_view access_token, std::string_view refresh_token);
SysStatus write_sign_in_note(const std::filesystem::path& marker);

}  // namespace hub::account
