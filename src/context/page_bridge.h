#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

// The page bridge: what the page interface script and a host (the WebKit window or the test host)
// say to each other, and which page calls a host accepts.
//
// Page to host, one message per call:  {"cmd": "<name>", "args": {...}}
//   <name> is one of the program's commands ("get_settings") or one of the shell's own, written
//   "<module>.<command>" ("window.minimize", "event.listen", "opener.open_url").
// Host to page, the reply to a call:   {"ok": true, "value": <json>} or {"ok": false, "error": "<text>"}
// Host to page, an event:              {"event": "<name>", "payload": <json>}
//
// The WebKit host carries calls through the script message handler "hub" (with reply) and delivers
// events with event_delivery_script(). The test host carries calls as POST /__ipc/invoke/<name>
// with the arguments as body and events as one server-sent event stream of the event messages.
namespace hub::context {

// The event a host sends after the window's size changed; payload {"width", "height"} in logical
// pixels.
inline constexpr std::string_view kWindowResizedEvent = "window-resized";
// The message handler name the WebKit host registers.
inline constexpr std::string_view kScriptMessageHandler = "hub";
// The element attribute that makes a press-and-drag move the window.
inline constexpr std::string_view kDragRegionAttribute = "data-hub-drag-region";

struct PageMessage {
  std::string cmd;
  json::Value args;  // an object (empty when the page sent none)
};

// Reads one message of the page. Fails for anything but an object with a text "cmd" and, when
// present, an object "args" (nested at most json::kMaxDepth deep).
Result<PageMessage> parse_page_message(std::string_view text);
// Reads the arguments of one call sent on their own (the test host's request body); empty or
// blank text is an empty object.
Result<json::Value> parse_page_args(std::string_view text);
std::string reply_json(const Result<json::Value>& answer);
std::string event_json(std::string_view name, const json::Value& payload);
// The script that hands one event to the page interface (for webkit_web_view_evaluate_javascript).
std::string event_delivery_script(std::string_view name, const json::Value& payload);

// Which of the shell's own commands the page of window "main" may call. The program's commands
// are not in it: the page may call every one of them.
struct PagePermissions {
  std::string window_label = "main";
  std::vector<std::string> shell_commands;  // "window.minimize" ...
  std::vector<std::string> opener_scope;    // address patterns; "*" at the end matches the rest
};
PagePermissions page_permissions();

// Whether an address lies in the opener's scope (schemes compare ignoring ASCII case).
bool in_opener_scope(const PagePermissions& permissions, std::string_view address);

// The page interface script (generated from page_interface.js), injected at document start.
std::string_view page_interface_script();

}  // namespace hub::context
