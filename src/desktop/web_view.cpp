/*
 * Hosts the program's page in a WebKit view and connects it to the program. Requests for the
 * page's own scheme are answered from the embedded assets, and navigation is held to the page's
 * origin. Messages from the page go to on_message together with the origin of the view's address,
 * and their answers return through a reply callback. Events travel the other way as scripts run in
 * the page. The Parts object holds the state and is the user data of the WebKit callbacks, so its
 * address must stay fixed while they can run.
 */
#include "desktop/web_view.h"

#include <libsoup/soup.h>

#include <cstdlib>
#include <string_view>

#include "context/csp.h"
#include "context/page_bridge.h"
#include "desktop/gobject.h"
#include "desktop/main_thread.h"
#include "hubdata/data_dir.h"

namespace hub::desktop {

std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
  if (const char* host = g_uri_get_host(parsed)) origin += host;
  if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return origin;
}

// The context is held by reference and has to outlive the view.
struct PageView::Parts {
  const context::AppContext& context;
  MessageHandler on_message;
  GObjectPtr<WebKitWebContext> web;
  GObjectPtr<WebKitWebView> view;

  void serve(WebKitURISchemeRequest* request);
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void message(JSCValue* value, WebKitScriptMessageReply* reply);
};

namespace {

// The web view's data (local storage, caches) lives in the program's data folder; without one,
// nothing is kept.
GObjectPtr<WebKitWebsiteDataManager> website_data() {
  // Storage and cache get separate folders below the same base, so the cache can be removed
  // without touching what the page has stored.
  if (auto dir = hubdata::hub_data_dir()) {
    const auto base = *dir / "WebView";
    return adopt(webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(), "base-cache-directory",
                                                 (base / "cache").c_str(), nullptr));
  }
  return adopt(webkit_website_data_manager_new_ephemeral());
}

}  // namespace

PageView::PageView(const context::AppContext& context, MessageHandler on_message)
    : m_parts(new Parts{context, std::move(on_message), nullptr, nullptr}) {
  // This bare pointer goes to the callbacks below, which do not own it; the destructor disconnects
  // those on the view and its content manager.
  Parts* parts = m_parts.get();
  auto data = website_data();
  // The data manager is fixed when the context is created, so the storage location has to be
  // settled first.
  parts->web = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* web = parts->web.get();
  const std::string scheme(context::kPageScheme);
  webkit_web_context_register_uri_scheme(
      web, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        guarded([&] { static_cast<Parts*>(self)->serve(request); });
      },
      parts, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // A custom scheme has no standing with WebKit until it is registered: the first call ranks it
  // with secure schemes such as https, the second lets it take part in CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Catches downloads that get past decide_policy, whatever started them.
  g_signal_connect(web, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) {
                     guarded([&] { webkit_download_cancel(d); });
                   }),
                   nullptr);

  auto content = adopt(webkit_user_content_manager_new());
  // Injected at document start, in the order given, so they have run before the page's own
  // scripts. They go into the top frame only; embedded frames do not get them.
  for (std::string_view source : context.page_scripts) {
    const std::string script(source);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string handler(context::kScriptMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), handler.c_str(), nullptr);
  // The part after the colons limits the signal to this handler name and must match the name
  // registered above.
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     guarded([&] { static_cast<Parts*>(self)->message(value, reply); });
                     // Tells WebKit the message is taken care of; the reply itself may be given
                     // after this returns, because message() holds its own reference to it.
                     return TRUE;
                   }),
                   parts);

  // Context and content manager can be set only while the view is being constructed, so both are
  // complete by now. A new widget starts with a floating reference, hence retain here and adopt
  // for the others.
  parts->view = retain(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content.get(), nullptr)));
  WebKitWebView* view = parts->view.get();
  WebKitSettings* ws = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(ws, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);
  // The page's console lines go to standard output when asked for (tests read them there).
  const char* console = std::getenv("SKARNEL_HUB_PAGE_CONSOLE");
  // Only the exact value 1 turns this on; unset or anything else leaves it off.
  webkit_settings_set_enable_write_console_messages_to_stdout(ws, console && std::string_view(console) == "1");
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     return guarded([&] { return static_cast<Parts*>(self)->decide_policy(d, type); }, FALSE);
                   }),
                   parts);
  // No new windows: the page opens addresses through the program's commands.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // Files dropped onto the window are refused; the page takes no drops.
  gtk_drag_dest_unset(GTK_WIDGET(view));
}

PageView::~PageView() {
  // The handlers point at the parts: none may run once they are gone.
  if (m_parts->view) g_signal_handlers_disconnect_by_data(m_parts->view.get(), m_parts.get());
  // The window's container holds a reference to the view too, so the view can outlive this object.
  // The message signal sits on the content manager, not on the view, and needs its own disconnect.
  if (m_parts->view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_parts->view.get());
    if (content) g_signal_handlers_disconnect_by_data(content, m_parts.get());
  }
}

WebKitWebView* PageView::widget() const { return m_parts->view.get(); }

void PageView::load(const std::string& url) { webkit_web_view_load_uri(m_parts->view.get(), url.c_str()); }

// Sends without waiting: there is no callback, so neither a result nor a script error comes back.
// It calls WebKit directly, so it belongs on the main thread.
void PageView::deliver(std::string_view name, const json::Value& payload) {
  const std::string script = context::event_delivery_script(name, payload);
  webkit_web_view_evaluate_javascript(m_parts->view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// TRUE means the decision has been made here, FALSE leaves it to WebKit's default, which is to go
// ahead. Each refusal therefore needs both the ignore call and TRUE.
gboolean PageView::Parts::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitURIRequest* req =
          webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
      // The whole origin has to match, so another port or scheme on the same host is refused as
      // well. An address that does not parse gives an empty origin and is compared like any other.
      if (origin_of(webkit_uri_request_get_uri(req)) == context::kPageOrigin) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(resp)) return FALSE;
      webkit_policy_decision_ignore(decision);  // would be a download
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Each request has to be finished, with an error or a response, or the page would wait for it
// forever.
void PageView::Parts::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = context::serve_page_request(context.assets, path ? path : "/");
  if (!page) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The body moves to the heap and is freed with the last reference to the bytes, which saves
  // copying it. The data pointer is taken after the move, since a short string keeps its
  // characters inside the object and they change address when it moves.
  auto* body = new std::string(std::move(page->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  // The stream holds its own reference, so the body stays until WebKit has read it.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), page->content_type.c_str());
  // Built for each HTML response, not stored, because the nonce must be new each time. The hashes
  // for inline code are looked up by this page's key; other assets go out without the header.
  if (page->is_html) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const auto& table = context.assets;
    const std::string policy = context::policy_for_html(context.content_security_policy, table.shell_script_hashes(),
                                                        table.inline_hashes(page->key), context::fresh_nonce());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void PageView::Parts::message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  // The reply and the script context stay alive until the answer has gone, on the main thread.
  auto answer = std::make_shared<std::function<void(const std::string&)>>(
      [reply = webkit_script_message_reply_ref(reply), js = JSC_CONTEXT(g_object_ref(js))](const std::string& text) {
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
  // A string is passed on as it is and any other value as JSON: 'hi' arrives as hi, an object with
  // a = 1 as {"a":1}.
  GText raw{jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0)};
  const std::string text = raw ? raw.get() : "";
  // Read from the view, not from the message, so the script that sends a message cannot state its
  // own origin.
  const std::string origin = origin_of(webkit_web_view_get_uri(view.get()));
  // The callback may be called from any thread; the answer then moves to the main thread, where
  // script values may be made. It must be called once: the answer releases the reply and the
  // context, and sharing one function object means copies of the callback add no references.
  on_message(text, origin, [answer](const std::string& reply_text) {
    run_or_post_to_main([answer, reply_text] { (*answer)(reply_text); });
  });
}

}  // namespace hub::desktop
