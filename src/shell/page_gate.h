#pragma once

#include <string>
#include <string_view>

#include "command/command.h"
#include "common/json.h"
#include "context/page_bridge.h"

namespace hub::platform {
class Opener;
}

// The gate in front of every page call: which calls a host accepts, the shell's own commands
// ("window.minimize", "opener.open_url" ...) and the hand-over of the program's to the dispatcher.
namespace hub::shell {

// One call as a host received it: the label of the window and the origin of the page that sent it.
// The arguments are the call's own, moved along to the command that reads them: a parsed value is
// never copied on its way.
struct PageCall {
  std::string_view window_label;
  std::string_view origin;
  std::string_view command;
  json::Value args;
};

enum class CallKind { program, shell, refused };
struct Verdict {
  CallKind kind = CallKind::refused;
  std::string refusal;  // the shell's text when refused
};

// The one gate every host puts in front of every page call. `page_origin` is the host's own page
// origin (kPageOrigin, or the test host's loopback origin). A call from another window or origin
// is refused, whatever it names; a name without a module goes to the program's dispatcher (which
// answers its own not-found text for names outside the command table).
Verdict classify_page_call(const context::PagePermissions& permissions, std::string_view page_origin,
                           const PageCall& call);

// The page's view of its own window, implemented by each host. Called on the host's thread for
// page calls (the WebKit host's main thread; the test host's connection threads).
class PageWindow {
 public:
  struct State {
    bool maximized = false;
    bool minimized = false;
    bool visible = true;
    bool focused = false;
    bool fullscreen = false;
    bool decorated = false;
    bool resizable = true;
    int inner_width = 0, inner_height = 0;  // logical pixels
    int outer_width = 0, outer_height = 0;
    double scale_factor = 1.0;
    std::string title;
  };
  virtual ~PageWindow() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  // A close request, as the window's own close button would make; the program's close handler
  // turns it into hiding the window.
  virtual void request_close() = 0;
  // Begins moving the window with the pointer button that is down now.
  virtual void start_dragging() = 0;
  virtual State state() = 0;
};

// Runs one shell command that classify_page_call allowed.
command::Answer run_shell_command(std::string_view command, const json::Value& args, PageWindow& window,
                                  platform::Opener& opener);

// Classifies one call and answers it exactly once through `sink`: the program's commands through
// the dispatcher, the shell's through run_shell_command, refused ones with the refusal text.
void answer_page_call(const context::PagePermissions& permissions, std::string_view page_origin, PageCall call,
                      PageWindow& window, command::Services& services, command::Responder::Sink sink) noexcept;

}  // namespace hub::shell
