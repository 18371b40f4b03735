/*
 * Decides whether a page call may run and sees that it is answered. answer_page_call first asks
 * classify_page_call for a verdict, then follows one of three paths: a program command is handed
 * to handle_page_call together with the sink, a shell command runs right here on the calling
 * thread, and a refusal sends back its text. run_shell_command does not repeat the checks on
 * permitted commands and addresses, so a call has to be classified before it gets there.
 */
#include "shell/page_gate.h"

#include <algorithm>

#include "common/text.h"
#include "platform/opener.h"
#include "shell/dispatch.h"

namespace hub::shell {

using command::Answer;
using context::PagePermissions;

Verdict classify_page_call(const PagePermissions& permissions, std::string_view page_origin, const PageCall& call) {
  auto refused = [&](std::string text) { return Verdict{CallKind::refused, std::move(text)}; };
  // One text serves both a wrong window and a wrong origin, so the caller can't tell which of the
  // two failed.
  const std::string not_allowed = "Command " + std::string(call.command) + " not allowed";
  if (call.window_label != permissions.window_label || call.origin != page_origin) return refused(not_allowed);
  // The dot separates module from command: "window.close" goes on to the list below, while a plain
  // name is left to the dispatcher's table.
  if (call.command.find('.') == std::string_view::npos) return {CallKind::program, {}};
  // A module name that is not one of the shell's commands is no command at all: the page hears
  // what it hears of any name outside the table.
  const auto& allowed = permissions.shell_commands;
  if (std::find(allowed.begin(), allowed.end(), call.command) == allowed.end())
    return refused("Command " + std::string(call.command) + " not found");
  if (call.command == "opener.open_url") {
    // The address is read here as well as in run_shell_command, because the scope check needs it
    // before anything is opened.
    auto url = json::string_member(call.args, "url");
    if (!url) return refused("invalid args `url` for command `open_url`: command open_url missing required key url");
    if (!in_opener_scope(permissions, *url)) return refused("Not allowed to open the address " + *url);
  }
  return {CallKind::shell, {}};
}

// ---- the shell's commands ----------------------------------------------------------------------

Answer run_shell_command(std::string_view command, const json::Value& args, PageWindow& window,
                         platform::Opener& opener) {
  if (command == "event.listen" || command == "event.unlisten") {
    // Events reach every page interface; the subscription lives in the page. The name is checked
    // so that a refused subscription rejects.
    auto name = json::string_member(args, "event");
    // Plain ASCII ranges, so the result doesn't depend on the locale. "job/done:1" passes; "job
    // done", "job.done" and an empty name are refused.
    if (!name || name->empty() || !std::all_of(name->begin(), name->end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                 c == ':' || c == '_';
        }))
      return fail("Event names may only hold letters, digits, \"-\", \"/\", \":\" and \"_\".");
    return nullptr;
  }
  // The comma operator performs the action first and then yields a JSON null as the successful
  // answer.
  if (command == "window.minimize") return window.minimize(), json::Value(nullptr);
  if (command == "window.toggle_maximize" || command == "window.internal_toggle_maximize")
    return window.toggle_maximize(), json::Value(nullptr);
  if (command == "window.close") return window.request_close(), json::Value(nullptr);
  if (command == "window.start_dragging") return window.start_dragging(), json::Value(nullptr);
  if (command == "opener.open_url") {
    auto url = json::string_member(args, "url");
    if (!url) return fail("invalid args `url` for command `open_url`: command open_url missing required key url");
    if (auto r = opener.open_uri(*url); !r) return std::unexpected(r.error());
    return nullptr;
  }
  if (command.starts_with("window.")) {
    // One snapshot serves whichever query follows. The actions were matched earlier, so none of
    // them asks for the state.
    PageWindow::State s = window.state();
    auto size = [](int w, int h) { return json::Value{{"width", w}, {"height", h}}; };
    // Cuts off the 7 characters of "window.", so "window.title" is compared as "title". A name
    // that matches no query falls through to the not-found text at the end.
    std::string_view q = command.substr(7);
    if (q == "is_maximized") return s.maximized;
    if (q == "is_minimized") return s.minimized;
    if (q == "is_visible") return s.visible;
    if (q == "is_focused") return s.focused;
    if (q == "is_fullscreen") return s.fullscreen;
    if (q == "is_decorated") return s.decorated;
    if (q == "is_resizable") return s.resizable;
    if (q == "inner_size") return size(s.inner_width, s.inner_height);
    if (q == "outer_size") return size(s.outer_width, s.outer_height);
    if (q == "scale_factor") return s.scale_factor;
    if (q == "title") return s.title;
  }
  return fail("Command " + std::string(command) + " not found");
}

void answer_page_call(const PagePermissions& permissions, std::string_view page_origin, PageCall call,
                      PageWindow& window, command::Services& services, command::Responder::Sink sink) noexcept {
  Verdict v;
  try {
    v = classify_page_call(permissions, page_origin, call);
  } catch (...) {
    // An exception during classification counts as a refusal, so a call is never let through on a
    // half-made decision.
    v = {CallKind::refused, "The call failed unexpectedly."};
  }
  if (v.kind == CallKind::program) {
    // The sink moves along with the call, which makes the dispatcher responsible for the answer;
    // hence the return before the code below can use it.
    handle_page_call(std::string(call.command), std::move(call.args), std::move(sink), services);
    return;
  }
  // Starts out as the refusal. For a shell call the refusal text is empty, and either the
  // command's result or an exception's text replaces it.
  Answer answer = fail(v.refusal);
  if (v.kind == CallKind::shell) {
    try {
      answer = run_shell_command(call.command, call.args, window, services.opener);
    } catch (const std::exception& e) {
      answer = fail(std::string("The call failed unexpectedly (") + e.what() + ").");
    } catch (...) {
      answer = fail("The call failed unexpectedly.");
    }
  }
  try {
    // An empty sink is skipped: the command has run, but there is nobody to tell.
    if (sink) sink(std::move(answer));
  } catch (...) {
    // A failing answer channel must not take the host down.
  }
}

}  // namespace hub::shell
