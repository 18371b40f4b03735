/*
 * Hands out two process-wide jobs, kept apart by tag types, so sign-in and template download never
 * block each other.
 */
#include "account/state.h"

namespace hub::account {

namespace {
struct SignInTag;
struct TemplateTag;
}  // namespace

Job& sign_in_job() { return never_destroyed<Job, SignInTag>(); }

Job& template_job() { return never_destroyed<Job, TemplateTag>(); }

std::string current_template_job() { return template_job().label(); }

}  // namespace hub::account
