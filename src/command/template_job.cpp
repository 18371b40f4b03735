#include "command/template_job.h"

namespace hub::command {

namespace {
struct TemplateTag;
}  // namespace

Job& template_job() { return never_destroyed<Job, TemplateTag>(); }

std::string current_template_job() { return template_job().label(); }

std::shared_ptr<Job::Claim> hold_template_jobs() {
  auto claim = template_job().try_begin();
  if (!claim) return nullptr;
  return std::make_shared<Job::Claim>(std::move(*claim));
}

}  // namespace hub::command
