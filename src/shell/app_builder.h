#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/app.h"
#include "platform/single_instance.h"

namespace hub::context {
struct AppContext;
}
namespace hub::command {
struct Services;
}
namespace hub::platform {
class Dialogs;
}

namespace hub::shell {

// The desktop front end's application builder, as start-up drives it. Plug-ins are initialised in the order they were
// added, during build(); the setup step runs once within build(), when window "main" exists.
class AppBuilder {
 public:
  using SecondStartHandler = std::function<void(platform::App&, const platform::SecondStart&)>;
  using SetupStep = std::function<Status(platform::App&)>;

  virtual ~AppBuilder() = default;
  virtual void add_single_instance(SecondStartHandler on_second) = 0;
  virtual void add_opener() = 0;
  virtual void add_notifications() = 0;
  virtual void set_setup(SetupStep setup) = 0;
  // Every page call that passes the page's permissions goes to the program's dispatcher with these
  // services.
  virtual void set_command_handler(command::Services& services) = 0;

  enum class Built { running, handed_over };
  // Builds the application; handed_over when another copy runs and took this start.
  virtual Result<Built> build(context::AppContext context) = 0;
  // Runs the event loop on the calling (main) thread until exit() is asked; answers the code.
  virtual int run() = 0;

  // What the command layer reaches of the shell; they exist before build().
  virtual platform::App& app() = 0;
  virtual platform::Dialogs& dialogs() = 0;
};

}  // namespace hub::shell
