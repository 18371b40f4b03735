// hub-test-host: the program's page and command bridge over HTTP on 127.0.0.1, for the page tests.
// Built only with the tests and never installed.
//
//   hub-test-host --config FILE [--port N] [--sign-in-port N] [--until-stdin-closes] [-- PROGRAM ARGUMENTS]
//
// The program's setup step runs first, with the program's arguments after "--" ("--tray" starts
// the window hidden), against a recorded window and tray.
// Prints the page address "http://127.0.0.1:{port}/?token={token}" as its first line and serves
// until it is ended (SIGTERM, SIGINT, or standard input reaching its end when --until-stdin-closes
// is given). tests/README.md describes the protocol and the test controls.
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "account/signin.h"
#include "command/tasks.h"
#include "common/json.h"
#include "common/text.h"
#include "context/app_context.h"
#include "context/csp.h"
#include "context/page_bridge.h"
#include "fakes.h"
#include "http.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "shell/page_gate.h"
#include "shell/setup.h"
#include "support/platform_fakes.h"

namespace hub::testhost {
namespace {

using json::Value;

// ---- the host ----------------------------------------------------------------------------------

bool same_secret(std::string_view a, std::string_view b) {
  // sodium_memcmp needs buffers of equal length, so the sizes are compared first. Its running time
  // does not depend on where the contents differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

HttpResponse json_response(int status, const Value& v) { return {status, "application/json", {}, json::dump(v)}; }
// Has the same shape as a failed command's answer in invoke(), "ok" false with an "error" text,
// but carries a real HTTP status.
HttpResponse refusal(int status, std::string text) {
  return json_response(status, Value{{"ok", false}, {"error", std::move(text)}});
}

// Joins the HTTP server to the recorded window, tray, dialogs and opener. Requests run on the
// server's connection threads, so several can be inside this object at once: the journal, the
// streams and the window lock themselves, while m_main_thread puts the shell's handlers in
// sequence. start() comes before setup() and address(), because the origin and the token are made
// there.
class Host {
 public:
  Host(context::BuildConfig config)
      : m_config(std::move(config)),
        m_window(m_journal, m_events),
        m_app(m_journal, m_window),
        m_services{m_config, m_opener, m_dialogs, m_tasks, &m_app} {
    // These callbacks capture this and may run on whichever thread a command runs on; the journal
    // does its own locking.
    m_opener.on_open = [this](const std::string& uri) { m_journal.add("opened", uri); };
    m_dialogs.on_shown = [this](const test::ScriptedDialogs::Shown& d) {
      Value filters = Value::array();
      for (const auto& f : d.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
      m_journal.add("dialogs", {{"kind", d.kind},
                                {"title", d.title},
                                {"start", d.start ? Value(text::path_text(*d.start)) : Value(nullptr)},
                                {"filters", std::move(filters)}});
    };
    // Programs the commands start (the Unreal editor) really start, inside the host's sandbox;
    // the record says which, with which arguments.
    platform::set_start_observer_for_testing([this](const platform::Command& c, std::uint32_t pid) {
      Value args = Value::array();
      for (const auto& a : c.args) args.push_back(a);
      m_journal.add("started", Value{{"program", text::path_text(c.program)}, {"args", args}, {"pid", pid}});
    });
  }

  // The observer is set through a free function and captures this, so it must not outlive the
  // host.
  ~Host() { platform::set_start_observer_for_testing(nullptr); }

  bool start(std::uint16_t port) {
    m_server = std::make_unique<HttpServer>([this](const HttpRequest& r, Connection& c) { return handle(r, c); });
    // The handler reads what is set below: nothing is accepted before it is.
    if (auto err = m_server->listen(port)) {
      std::cerr << "hub-test-host: " << *err << "\n";
      return false;
    }
    // Both texts need the real port, which with port 0 is known only after listen(). The Host
    // header has to match exactly, so "localhost" with the right port is refused.
    m_origin = "http://127.0.0.1:" + std::to_string(m_server->port());
    m_host_header = "127.0.0.1:" + std::to_string(m_server->port());
    m_policy = context::content_security_policy(m_config, {"", m_origin});
    // 24 random bytes become 48 hexadecimal digits, and the buffer has one more place for the
    // terminating zero.
    unsigned char raw[24];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    m_token = hex;
    // From here on handle() may run on other threads; the origin, policy and token are not changed
    // again, so they are read without a lock.
    m_server->accept();
    return true;
  }
  std::string address() const { return m_origin + "/?token=" + m_token; }

  // The program's setup step, with the program's own arguments; the tray's update check is the
  // program's, but no background loop runs.
  Status setup(const std::vector<std::string>& args) {
    // The server is already accepting, so a tray or second-instance control could otherwise run in
    // the middle of the setup step.
    std::lock_guard lock(m_main_thread);
    return shell::setup_app(m_app, args, {shell::update_hooks({.config = m_config}).check_updates, {}});
  }

 private:
  std::optional<HttpResponse> handle(const HttpRequest& r, Connection& c) {
    // Only requests for our own address, from our own page (or from no page at all), are served.
    if (r.header("host") != m_host_header) return refusal(403, "Wrong Host header.");
    // A request without an Origin header passes, which lets a test client that is not a browser
    // call the bridge.
    if (auto origin = r.header("origin"); origin && *origin != m_origin) return refusal(403, "Foreign origin.");

    // Both address groups need the token header. Page files do not, since a browser cannot add
    // such a header when it loads a page, script or image.
    const bool ipc = r.path.starts_with("/__ipc/"), controls = r.path.starts_with("/__test/");
    if (ipc || controls) {
      auto token = r.header("x-hub-token");
      if (!token || !same_secret(*token, m_token)) return refusal(403, "Missing or wrong token.");
      // An /__ipc/ address with the wrong method matches neither route and ends as a 404, while
      // any /__test/ address goes on to control(), which answers for itself.
      if (r.path == "/__ipc/events" && r.method == "GET") return stream_events(c);
      if (r.path.starts_with("/__ipc/invoke/") && r.method == "POST") return invoke(r);
      if (controls) return control(r);
      return refusal(404, "No such bridge address.");
    }
    // HEAD takes the same path as GET; the server leaves the body out when it sends the answer.
    if (r.method != "GET" && r.method != "HEAD") return refusal(405, "The page files are read-only.");
    return page_file(r);
  }

  HttpResponse page_file(const HttpRequest& r) {
    auto served = context::serve_page_request(m_assets, r.path);
    if (!served) return {404, "text/plain; charset=utf-8", {}, "Not found\n"};
    HttpResponse out{200, served->content_type, {}, std::move(served->body)};
    if (served->is_html) {
      // The page interface goes in first thing, as the WebKit window injects it at document
      // start; the policy's script hash and the nonce both let it run.
      std::string nonce = context::fresh_nonce();
      // Built anew for each HTML answer, because the nonce is fresh and the inline hashes belong
      // to the served file.
      out.headers["Content-Security-Policy"] = context::policy_for_html(m_policy, m_assets.shell_script_hashes(),
                                                                        m_assets.inline_hashes(served->key), nonce);
      std::string tag =
          "<script nonce=\"" + nonce + "\">" + std::string(context::page_interface_script()) + "</script>";
      // The lower-cased copy is used for searching only. Lowering ASCII letters keeps every
      // offset, so a position found in it is valid in out.body.
      std::string lower = text::ascii_lower(out.body);
      size_t at = lower.find("<head>");
      // The tag goes right behind the 6 characters of "<head>": in "<!doctype html><HEAD>" the
      // match is at 15 and the insertion at 21. Without a plain "<head>", for example one with
      // attributes, it goes to the very start.
      at = at == std::string::npos ? 0 : at + 6;
      out.body.insert(at, tag);
    }
    return out;
  }

  // Turns a command's answer, which arrives through a callback, into the reply to this one
  // request. The connection's thread blocks until the callback has run, and there is no time limit
  // on that wait.
  HttpResponse invoke(const HttpRequest& r) {
    const std::string command = text::percent_decode(r.path.substr(std::string_view("/__ipc/invoke/").size()));
    auto args = context::parse_page_args(r.body);
    // Bad arguments are answered with status 200 and "ok" false, so the page meets them as a
    // failed command and not as a failed transfer.
    if (!args) return json_response(200, Value{{"ok", false}, {"error", args.error()}});
    struct Slot {
      std::mutex m;
      std::condition_variable cv;
      std::optional<std::string> reply;
    };
    // Shared with the callback, which keeps its own reference, so the slot exists for as long as
    // either side may touch it.
    auto slot = std::make_shared<Slot>();
    // A caller without an Origin header counts as the page itself; handle() has already refused a
    // foreign one.
    const std::string origin = r.header("origin").value_or(m_origin);
    shell::answer_page_call(m_permissions, m_origin, {"main", origin, command, std::move(*args)}, m_window, m_services,
                            [slot](command::Answer a) {
                              std::lock_guard lock(slot->m);
                              // The first answer wins; a later one would change text that the
                              // waiting thread may be copying.
                              if (!slot->reply) slot->reply = context::reply_json(a);
                              slot->cv.notify_all();
                            });
    // Locked only after the call, since an answer given during answer_page_call() needs this mutex
    // too. The predicate then finds the reply already there and does not sleep.
    std::unique_lock lock(slot->m);
    slot->cv.wait(lock, [&] { return slot->reply.has_value(); });
    return {200, "application/json", {}, *slot->reply};
  }

  // Serves one event stream until its client goes. The connection waits on its socket together
  // with the stream's queue, so a client that leaves (a page reload) frees its connection at once
  // rather than at the next keep-alive write.
  std::optional<HttpResponse> stream_events(Connection& c) {
    // Opened before the response head is written, so an event sent after the client has seen the
    // head is already queued for it.
    auto stream = m_events.open();
    if (stream->wake < 0) {
      m_events.close(stream);
      return refusal(500, "The event stream could not be set up (no descriptor left).");
    }
    bool ok = c.write_all(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: open\n\n");
    while (ok) {
      pollfd waits[2] = {{c.fd(), POLLIN | POLLRDHUP, 0}, {stream->wake, POLLIN, 0}};
      int ready = ::poll(waits, 2, 15'000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (ready == 0) {
        // After 15 seconds without activity a comment line goes out, which event-stream clients
        // ignore. A failed write sets ok to false and ends the loop.
        ok = c.write_all(": keep-alive\n\n");
        continue;
      }
      if (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
      if (waits[0].revents & (POLLIN | POLLRDHUP)) {
        // A client sends nothing after its request; its end of the connection closing is its leaving.
        char ignored[512];
        // MSG_DONTWAIT keeps this read from blocking the stream. Zero means the client has closed
        // its side; stray bytes are read and dropped so that they do not wake poll() again.
        ssize_t n = ::recv(c.fd(), ignored, sizeof ignored, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      }
      // This also runs when only the socket woke the loop; take() then returns an empty queue.
      // After one failed write the remaining messages are skipped.
      for (const std::string& message : stream->take()) {
        ok = ok && c.write_all("data: " + message + "\n\n");
      }
    }
    // Each way out of the loop leads here, so the "streams" count in the test record falls when a
    // client goes.
    m_events.close(stream);
    return std::nullopt;
  }

  // Reading the record is the one GET; the other controls are POST requests with a JSON object,
  // and an empty body counts as an empty object.
  HttpResponse control(const HttpRequest& r) {
    if (r.path == "/__test/record" && r.method == "GET") {
      Value record = m_journal.snapshot();
      // Window state and stream count are read at the time of the request, unlike the lists beside
      // them, which hold what has happened so far.
      add_window_state(record);
      record["streams"] = m_events.count();
      return json_response(200, record);
    }
    if (r.method != "POST") return refusal(405, "Test controls are POST requests.");
    auto body = json::parse(r.body.empty() ? "{}" : r.body);
    if (!body || !body->is_object()) return refusal(400, "The control's body must be a JSON object.");
    if (r.path == "/__test/dialogs") {
      const Value* answers = json::member(*body, "answers");
      if (!answers || !answers->is_array()) return refusal(400, "Give \"answers\": a list of paths or nulls.");
      // The whole list is checked before the first answer is queued, so a bad third entry leaves
      // none of the first two behind.
      for (const Value& a : *answers) {
        if (!a.is_null() && !a.is_string()) return refusal(400, "Each answer is a path or null.");
      }
      for (const Value& a : *answers)
        m_dialogs.answer(a.is_string() ? std::optional(std::filesystem::path(a.get<std::string>())) : std::nullopt);
      return json_response(200, Value{{"ok", true}});
    }
    if (r.path == "/__test/emit") {
      auto name = json::string_member(*body, "event");
      if (!name) return refusal(400, "Give \"event\": the event's name.");
      const Value* payload = json::member(*body, "payload");
      // Takes the same path as the program's own events, so it is recorded and reaches every open
      // stream. A missing payload is sent as null.
      m_window.send_event(*name, payload ? *payload : Value(nullptr));
      return json_response(200, Value{{"ok", true}});
    }
    if (r.path == "/__test/tray") {
      HostTray* tray = m_app.tray();
      if (!tray) return refusal(409, "There is no tray icon.");
      std::lock_guard lock(m_main_thread);
      // "menu" is looked at first and wins when a request gives both. A tray without the matching
      // handler still answers ok.
      if (auto item = json::string_member(*body, "menu")) {
        if (tray->spec.on_menu) tray->spec.on_menu(*item);
        return json_response(200, Value{{"ok", true}});
      }
      if (const Value* icon = json::member(*body, "icon"); icon && icon->is_object()) {
        auto event = tray_event(*icon);
        if (!event) return refusal(400, "An icon event has \"kind\", \"button\" and \"state\".");
        if (tray->spec.on_icon) tray->spec.on_icon(*event);
        return json_response(200, Value{{"ok", true}});
      }
      return refusal(400, "Give \"menu\": an item id, or \"icon\": a mouse event.");
    }
    if (r.path == "/__test/second-instance") {
      const Value* args = json::member(*body, "args");
      if (!args || !args->is_array() ||
          !std::all_of(args->begin(), args->end(), [](const Value& a) { return a.is_string(); }))
        return refusal(400, "Give \"args\": the new copy's arguments, its program path first.");
      std::vector<std::string> list;
      for (const Value& a : *args) list.push_back(a.get<std::string>());
      // Taken after the arguments have been checked, so a malformed request never waits for a
      // running handler.
      std::lock_guard lock(m_main_thread);
      shell::on_second_instance(m_app, list, json::string_member(*body, "cwd").value_or("/"));
      return json_response(200, Value{{"ok", true}});
    }
    return refusal(404, "No such test control.");
  }

  // Button defaults to left and state to up, while the kind must be given: {"kind":"click"} is a
  // left click on release, and {"kind":"click","state":"held"} yields nothing.
  static std::optional<platform::TrayIconEvent> tray_event(const Value& v) {
    using E = platform::TrayIconEvent;
    static const std::map<std::string, E::Kind> kinds = {{"click", E::Kind::click},
                                                         {"double_click", E::Kind::double_click},
                                                         {"enter", E::Kind::enter},
                                                         {"move", E::Kind::move},
                                                         {"leave", E::Kind::leave}};
    static const std::map<std::string, platform::MouseButton> buttons = {{"left", platform::MouseButton::left},
                                                                         {"right", platform::MouseButton::right},
                                                                         {"middle", platform::MouseButton::middle}};
    auto kind = kinds.find(json::string_member(v, "kind").value_or(""));
    auto button = buttons.find(json::string_member(v, "button").value_or("left"));
    auto state = json::string_member(v, "state").value_or("up");
    if (kind == kinds.end() || button == buttons.end() || (state != "up" && state != "down")) return std::nullopt;
    return E{kind->second, button->second, state == "up" ? platform::ButtonState::up : platform::ButtonState::down};
  }

  void add_window_state(Value& record) {
    // One copy taken under the window's lock, so the values belong to the same moment. Width and
    // height are the inner size.
    auto s = m_window.state();
    record["window_state"] = {{"maximized", s.maximized},
                              {"minimized", s.minimized},
                              {"visible", s.visible},
                              {"width", s.inner_width},
                              {"height", s.inner_height}};
  }

  // Members are built in the order declared here, and the constructor depends on it: m_window
  // receives the journal and the event hub, m_app receives m_window, and m_services comes after
  // everything it is given.
  context::BuildConfig m_config;
  context::AssetTable m_assets = context::embedded_asset_table();
  context::PagePermissions m_permissions = context::page_permissions();
  Journal m_journal;
  EventHub m_events;
  test::RecordingOpener m_opener;
  test::ScriptedDialogs m_dialogs;
  HostWindow m_window;
  HostApp m_app;
  command::TaskRuntime m_tasks;
  // The window, tray and second-start handlers run one at a time, as on the desktop's main thread.
  std::mutex m_main_thread;
  command::Services m_services;
  std::unique_ptr<HttpServer> m_server;
  std::string m_origin, m_host_header, m_policy, m_token;
};

// Stops at the first problem, names it on standard error and returns nothing, which main() turns
// into exit code 2.
std::optional<context::BuildConfig> read_config(const std::string& file) {
  auto bytes = platform::fs::read_file(file);
  if (!bytes) {
    std::cerr << "hub-test-host: cannot read " << file << "\n";
    return std::nullopt;
  }
  // A byte order mark at the start of the file is skipped, so a file saved with one still parses.
  auto v = json::parse(*bytes, {.bom = json::Bom::skip});
  if (!v || !v->is_object()) {
    std::cerr << "hub-test-host: " << file << " is not a JSON object\n";
    return std::nullopt;
  }
  context::BuildConfig c;
  // Pairs each key with the field it fills, so a new required text needs just one more entry here.
  const std::pair<const char*, std::string*> texts[] = {
      {"backend_url", &c.backend_url}, {"api_key", &c.api_key},
      {"site_origin", &c.site_origin}, {"template_host", &c.template_host},
      {"video_base", &c.video_base},   {"public_key", &c.public_key},
      {"ca_file", &c.ca_file}};
  for (auto [key, field] : texts) {
    auto s = json::string_member(*v, key);
    if (!s) {
      std::cerr << "hub-test-host: the configuration needs the text \"" << key << "\"\n";
      return std::nullopt;
    }
    *field = *s;
  }
  const Value* hosts = json::member(*v, "avatar_hosts");
  if (!hosts || !hosts->is_array()) {
    std::cerr << "hub-test-host: the configuration needs the list \"avatar_hosts\"\n";
    return std::nullopt;
  }
  // An empty list is accepted and leaves avatar_hosts empty; one entry that is not a text refuses
  // the whole file.
  for (const Value& h : *hosts) {
    if (!h.is_string()) {
      std::cerr << "hub-test-host: \"avatar_hosts\" holds texts only\n";
      return std::nullopt;
    }
    c.avatar_hosts.push_back(h.get<std::string>());
  }
  return c;
}

}  // namespace
}  // namespace hub::testhost

// Exit codes tell the stages apart: 2 for the command line or the configuration, 1 when sodium or
// the server cannot start, 101 when the setup step fails, and 0 when the host is ended from
// outside.
int main(int argc, char** argv) {
  using namespace hub;
  platform::capture_executable_path();
  std::string config_file;
  std::uint16_t port = 0;
  bool until_stdin_closes = false;
  // The first entry takes the place of the program path, so the setup step sees a list laid out
  // like argv.
  std::vector<std::string> shell_args{"skarnel-hub"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that needs a value but stands last matches no branch and ends in the usage text.
    if (a == "--config" && i + 1 < argc) {
      config_file = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (a == "--sign-in-port" && i + 1 < argc) {
      // The sign-in listener's first port (the nine below it next), so runs side by side never share one.
      account::SignInTiming timing;
      timing.first_port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
      account::set_sign_in_timing_for_testing(timing);
    } else if (a == "--until-stdin-closes") {
      until_stdin_closes = true;
    } else if (a == "--") {
      // Everything behind "--" goes to the program unread, even a text such as "--port".
      shell_args.insert(shell_args.end(), argv + i + 1, argv + argc);
      break;
    } else {
      std::cerr << "usage: hub-test-host --config FILE [--port N] [--sign-in-port N] [--until-stdin-closes] [-- "
                   "PROGRAM ARGUMENTS]\n";
      return 2;
    }
  }
  if (config_file.empty()) {
    std::cerr << "usage: hub-test-host --config FILE [--port N] [--sign-in-port N] [--until-stdin-closes] [-- PROGRAM "
                 "ARGUMENTS]\n";
    return 2;
  }
  // Has to come before the token is drawn. A result of 1 means already initialised, so only a
  // negative one is a failure.
  if (sodium_init() < 0) return 1;
  auto config = testhost::read_config(config_file);
  if (!config) return 2;

  // SIGTERM and SIGINT end the host with exit code 0; they are waited for on this thread.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  // Blocked before any thread is started below, because new threads inherit the mask. A thread
  // without it could receive SIGTERM and end the process by the default action, past the sigwait()
  // below.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  // Makes a write to a closed pipe, such as standard output after the reader has gone, return an
  // error instead of ending the host.
  signal(SIGPIPE, SIG_IGN);

  // Static, so the host keeps existing while detached threads use it; the _Exit() calls below end
  // the process without destroying it.
  static testhost::Host host(std::move(*config));
  if (!host.start(port)) return 1;
  if (auto setup = host.setup(shell_args); !setup) {
    std::cerr << "error while running Skarnel Hub: " << setup.error() << "\n";
    return 101;
  }
  // Printed only after the setup step has succeeded, so whoever reads this line can rely on the
  // window and tray being set up. std::endl flushes it, as a pipe would otherwise hold it back.
  std::cout << host.address() << std::endl;

  if (until_stdin_closes) {
    std::thread([] {
      char buf[256];
      // The input's content is ignored. Both its end (0) and a read error (-1) leave the loop and
      // end the host.
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      std::_Exit(0);
    }).detach();
  }
  int sig = 0;
  sigwait(&ending, &sig);
  // _Exit() runs no destructors and flushes no streams, so the output is flushed by hand. An
  // ordinary return would tear down static objects while connection threads may still be using
  // them.
  std::cout.flush();
  std::_Exit(0);
}
