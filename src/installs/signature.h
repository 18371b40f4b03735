#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

// Detached minisign signatures: every build the program downloads is checked against the
// signature published beside it, with the public key of the build's configuration, before it is
// unpacked or run.
namespace hub::installs {

// Signature files are small; anything longer is not one.
inline constexpr std::uint64_t kSignatureCap = 16 * 1024;

// The name a build's signature is published under, beside the build.
std::string signature_name(std::string_view file_name);

// Verifies file (published as file_name) against the text of its ".minisig" file: the key id, the
// signature over the file (prehashed "ED" or legacy "Ed"), the global signature over the trusted
// comment, and that the trusted comment names the file ("file:{file_name}"). public_key is the
// base64 key line. A failure is one sentence that names the file.
Status verify_signature(const std::filesystem::path& file, std::string_view file_name, std::string_view signature_text,
                        std::string_view public_key);

}  // namespace hub::installs
