#pragma once

#include <string>

#include "common/job.h"

// Process-wide state of the browser sign-in and of the template download job: each runs one at a
// time.
namespace hub::account {

Job& sign_in_job();
// The job's label is the running template's id.
Job& template_job();

// The running template download job's id, or "" when none runs. Cannot fail.
std::string current_template_job();

}  // namespace hub::account
