#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"

// Sign-in tokens made in the test: unsigned JWTs (the program never checks the signature) and token
// files sealed for the test's user, as the sign-in or the plugin leaves them.
namespace hub::test {

std::string base64url(std::string_view bytes);  // without padding
// "{header}.{payload}.{signature}" with the claims as its payload.
std::string unsigned_jwt(const json::Value& claims);
std::int64_t unix_now();
// A token for that user id that expires an hour from now; extra claims are merged in.
std::string access_token_for(const std::string& user_id, json::Value extra = json::Value::object(),
                             std::chrono::seconds lifetime = std::chrono::hours(1));
// A token file of the sign-in folder's format holding that text.
void write_token_file(const std::filesystem::path& file, std::string_view token);

}  // namespace hub::test
