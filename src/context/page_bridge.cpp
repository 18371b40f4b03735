/*
 * Translates between the JSON text that crosses the page boundary and the values the host works
 * with, and holds the fixed list of what the page may ask of the shell. The parsers answer
 * failures as readable texts, which the host can pass to reply_json so that the page's call still
 * gets an answer. Events take the other way, wrapped first as a message and then as a script.
 */
#include "context/page_bridge.h"

#include "common/text.h"

namespace hub::context {

// ---- messages ----------------------------------------------------------------------------------

namespace {
std::string too_deep_text() {
  return "The page sent arguments nested more than " + std::to_string(json::kMaxDepth) + " levels deep.";
}
}  // namespace

Result<PageMessage> parse_page_message(std::string_view text) {
  auto v = json::read(text);
  // Depth is tested first because the read has failed in this case too, and the next test would
  // call the message merely malformed.
  if (!v && v.error() == json::ReadError::too_deep) return fail(too_deep_text());
  if (!v || !v->is_object()) return fail("The page sent a malformed message.");
  auto cmd = json::string_member(*v, "cmd");
  if (!cmd || cmd->empty()) return fail("The page sent a message without a command.");
  // The arguments start as an empty object, so a command handler sees an object even when the page
  // sent none. An "args" of null counts as present and is refused.
  PageMessage m{*cmd, json::Value::object()};
  if (auto args = v->find("args"); args != v->end()) {
    if (!args->is_object()) return fail("The page sent arguments that are not an object.");
    m.args = std::move(*args);
  }
  return m;
}

Result<json::Value> parse_page_args(std::string_view text) {
  // Blank text is not a JSON document, so it has to be caught before the reader would refuse it.
  if (text::trim(text).empty()) return json::Value::object();
  auto v = json::read(text);
  if (!v && v.error() == json::ReadError::too_deep) return fail(too_deep_text());
  if (!v || !v->is_object()) return fail("The page sent arguments that are not an object.");
  return std::move(*v);
}

std::string reply_json(const Result<json::Value>& answer) {
  json::Value reply = json::Value::object();
  if (answer) {
    reply["ok"] = true;
    reply["value"] = *answer;
  } else {
    reply["ok"] = false;
    reply["error"] = answer.error();
  }
  return json::dump(reply);
}

std::string event_json(std::string_view name, const json::Value& payload) {
  json::Value event = json::Value::object();
  event["event"] = std::string(name);
  event["payload"] = payload;
  return json::dump(event);
}

std::string event_delivery_script(std::string_view name, const json::Value& payload) {
  // The message travels as one JSON string literal, so nothing in it is read as script.
  std::string literal = json::dump(json::Value(event_json(name, payload)));
  // The test in front makes the script do nothing in a page where the interface object does not
  // exist; the event is then lost without a script error.
  return "window.__HUB_INTERNAL__&&window.__HUB_INTERNAL__.deliver(" + literal + ");";
}

// ---- permissions -------------------------------------------------------------------------------

PagePermissions page_permissions() {
  PagePermissions p;
  p.shell_commands = {// event listening
                      "event.listen", "event.unlisten",
                      // the window's queries
                      "window.is_maximized", "window.is_minimized", "window.is_visible", "window.is_focused",
                      "window.is_fullscreen", "window.is_decorated", "window.is_resizable", "window.inner_size",
                      "window.outer_size", "window.scale_factor", "window.title",
                      // the drag region's maximize toggle and the title bar's four actions
                      "window.internal_toggle_maximize", "window.minimize", "window.toggle_maximize", "window.close",
                      "window.start_dragging",
                      // opening an address within the scope
                      "opener.open_url"};
  p.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return p;
}

bool in_opener_scope(const PagePermissions& permissions, std::string_view address) {
  for (const std::string& pattern : permissions.opener_scope) {
    if (pattern.ends_with('*')) {
      if (text::istarts_with_ascii(address, std::string_view(pattern).substr(0, pattern.size() - 1))) return true;
    } else if (text::iequals_ascii(address, pattern)) {
      return true;
    }
  }
  return false;
}

}  // namespace hub::context
