/*
 * Builds sign-in tokens for tests: claims become JSON, then base64url text, then a three-part
 * token that can be sealed into a file.
 */
#include "support/tokens.h"

#include <gtest/gtest.h>

#include "account/token_store.h"
#include "support/temp_root.h"

namespace hub::test {

std::string base64url(std::string_view bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += alphabet[(bits >> count) & 63];
    }
  }
  // The 2 or 4 bits left over are padded with zeros on the right: the byte 0x4D gives "T", then 01
  // becomes 010000, so "TQ".
  if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
  return out;
}

std::string unsigned_jwt(const json::Value& claims) {
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(json::dump(claims)) + "." +
         base64url("not a signature");
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string access_token_for(const std::string& user_id, json::Value extra, std::chrono::seconds lifetime) {
  json::Value claims = {{"sub", user_id}, {"exp", unix_now() + lifetime.count()}, {"role", "authenticated"}};
  // Merged last, so an extra "exp" or "sub" replaces the default.
  for (auto& [k, v] : extra.items()) claims[k] = v;
  return unsigned_jwt(claims);
}

void write_token_file(const std::filesystem::path& file, std::string_view token) {
  auto blob = account::protect_token(token);
  // A failure returns from this function only: nothing is written and the caller runs on.
  ASSERT_TRUE(blob) << blob.error();
  write_text(file, *blob);
}

}  // namespace hub::test
