#pragma once

// The cryptography library (libsodium), set up once for the whole process.
namespace hub::platform {

// True when the library is ready; safe to call from any thread, as often as needed.
bool crypto_ready();

}  // namespace hub::platform
