#pragma once

#include <memory>
#include <string>

#include "common/job.h"

// The template download job, process-wide: the templates run it, and the installs look at it (the
// update loop leaves the program's own update alone while one runs; a self-update keeps new ones
// from starting while it replaces the program). It lives below both so that neither reaches up.
namespace hub::command {

// The job's label is the running template's id.
Job& template_job();

// The running template download job's id, or "" when none runs. Cannot fail.
std::string current_template_job();

// Keeps template jobs from starting for as long as the answer lives; null when one runs now.
std::shared_ptr<Job::Claim> hold_template_jobs();

}  // namespace hub::command
