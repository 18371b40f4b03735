/*
 * Hands callers one shared Job, keyed by SignInTag, for sign-ins.
 */
#include "account/state.h"

namespace hub::account {

namespace {
struct SignInTag;
}  // namespace

Job& sign_in_job() { return never_destroyed<Job, SignInTag>(); }

}  // namespace hub::account
