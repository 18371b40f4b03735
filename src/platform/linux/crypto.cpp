/*
 * Initialises libsodium once per process and hands later callers the remembered outcome.
 */
#include "platform/crypto.h"

#include <sodium.h>

namespace hub::platform {

bool crypto_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace hub::platform
