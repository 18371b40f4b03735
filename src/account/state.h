#pragma once

#include <string>

#include "command/template_job.h"
#include "common/job.h"

// Process-wide state of the browser sign-in and of the template download job: each runs one at a
// time.
namespace hub::account {

Job& sign_in_job();
// The template job lives below the installs, which look at it too.
using command::current_template_job;
using command::template_job;

}  // namespace hub::account
