#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/record.h"
#include "common/result.h"

namespace hub::context {
struct BuildConfig;
}

// Who is signed in on this PC (from the token store and the user's profile row) and sign-out.
// Nothing is kept in memory: every call reads the token files anew.
namespace hub::account {

// The answer of account_info. Every field is a text, never null.
struct Account {
  std::string state;  // "signed_out", "renew" or "signed_in"
  std::string email;
  std::string build;  // "release", "dev" or ""
  std::string message;
  std::string name;
  std::string avatar;
};
constexpr auto record_fields(const Account*) {
  return std::to_array<json::Field<Account>>({
      {"state", &Account::state},
      {"email", &Account::email},
      {"build", &Account::build},
      {"message", &Account::message},
      {"name", &Account::name},
      {"avatar", &Account::avatar},
  });
}

// Never fails: every problem shows as a state, a message and empty fields.
Account account_info(const context::BuildConfig& config);

// The user's row of the profile table, or none (silently) when it cannot be had.
std::optional<json::Value> fetch_profile(const context::BuildConfig& config, std::string_view access_token,
                                         std::string_view user_id);

// An https:// address whose authority is exactly one of the hosts (ASCII case ignored).
bool avatar_allowed(std::string_view address, const std::vector<std::string>& hosts);

// Removes the sign-in this program wrote, then asks the backend to end it; one text on failure.
Status sign_out(const context::BuildConfig& config);

}  // namespace hub::account
