#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "context/app_context.h"

namespace hub::desktop {

// The web view of window "main" and its serving: the page from the embedded asset table under the
// program's own origin with its content security policy, the page interface injected at document
// start, the page's messages, and events delivered to the page. Main thread only.
class PageView {
 public:
  // One message of the page: its text, the origin of the page that sent it, and its answer
  // channel (the reply's text; once, from any thread).
  using MessageHandler = std::function<void(const std::string& text, const std::string& origin,
                                            std::function<void(const std::string& reply)> reply)>;

  // `context` outlives the view.
  PageView(const context::AppContext& context, MessageHandler on_message);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  WebKitWebView* widget() const;
  void load(const std::string& url);
  // Hands one event to the page interface.
  void deliver(std::string_view name, const json::Value& payload);

  struct Parts;

 private:
  std::unique_ptr<Parts> m_parts;
};

// The origin ("scheme://host[:port]") of an address; "" when it does not parse.
std::string origin_of(const char* uri);

}  // namespace hub::desktop
