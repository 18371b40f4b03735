/*
 * Checks the gate between the page and the program. classify_page_call first looks at the window
 * label and the origin, then sorts the call by its command into program, shell or refused.
 * run_shell_command carries out shell commands on a PageWindow and an opener, and answer_page_call
 * joins both steps with the dispatcher and delivers the answer to a sink. The first tests take the
 * steps one at a time, and the last sends calls of every kind through the whole path.
 */
#include "shell/page_gate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "context/app_context.h"
#include "shell/dispatch.h"
#include "support/harness.h"
#include "support/temp_root.h"

namespace hub::shell {
namespace {

using context::page_permissions;
using context::PagePermissions;

// Records the actions in call order and keeps a state of its own. Only toggle_maximize changes
// that state, so a later query can show that the action arrived.
class FakeWindow final : public PageWindow {
 public:
  void minimize() override { actions.push_back("minimize"); }
  void toggle_maximize() override {
    actions.push_back("toggle_maximize");
    s.maximized = !s.maximized;
  }
  void request_close() override { actions.push_back("close"); }
  void start_dragging() override { actions.push_back("start_dragging"); }
  State state() override { return s; }
  std::vector<std::string> actions;
  State s{.inner_width = 1180, .inner_height = 760, .title = "Skarnel Hub"};
};

constexpr std::string_view kOrigin = "hub://localhost";

// The defaults describe a call from the page itself, so a test names only the part it wants to
// differ.
Verdict classify(std::string_view command, const json::Value& args = json::Value::object(),
                 std::string_view label = "main", std::string_view origin = kOrigin) {
  return classify_page_call(page_permissions(), kOrigin, {label, origin, command, args});
}

TEST(PageCalls, ProgramCommandsAreAlwaysAcceptedFromThePage) {
  for (const auto& c : command_table()) EXPECT_EQ(classify(c.name).kind, CallKind::program) << c.name;
  // Names outside the table still go to the dispatcher, which answers its own not-found text.
  EXPECT_EQ(classify("Sign_In").kind, CallKind::program);
}

TEST(PageCalls, ShellCommandsWithinTheSetAreAllowedOthersRefused) {
  struct Case {
    std::string_view command;
    CallKind kind;
  };
  const Case cases[] = {
      {"window.minimize", CallKind::shell},
      {"window.toggle_maximize", CallKind::shell},
      {"window.internal_toggle_maximize", CallKind::shell},
      {"window.close", CallKind::shell},
      {"window.start_dragging", CallKind::shell},
      {"window.is_maximized", CallKind::shell},
      {"window.inner_size", CallKind::shell},
      {"event.listen", CallKind::shell},
      {"event.unlisten", CallKind::shell},
      {"window.set_title", CallKind::refused},
      {"window.set_size", CallKind::refused},
      {"window.hide", CallKind::refused},
      {"window.set_decorations", CallKind::refused},
      {"window.destroy", CallKind::refused},
      {"webview.set_zoom", CallKind::refused},
      {"shell.execute", CallKind::refused},
      {"fs.read_file", CallKind::refused},
      {"Window.minimize", CallKind::refused},
      {"window.minimize ", CallKind::refused},
  };
  for (const Case& c : cases) {
    Verdict v = classify(c.command);
    EXPECT_EQ(v.kind, c.kind) << c.command;
    if (c.kind == CallKind::refused) {
      // Not one of the shell's commands: no command at all, as any name outside the table.
      EXPECT_EQ(v.refusal, "Command " + std::string(c.command) + " not found");
    }
  }
}

TEST(PageCalls, AnotherWindowOrOriginIsRefusedWhateverItCalls) {
  for (std::string_view command : {"get_settings", "window.minimize", "event.listen"}) {
    for (auto [label, origin] :
         {std::pair{"main", "https://evil.example"}, std::pair{"main", "hub://localhost.evil"}, std::pair{"main", ""},
          std::pair{"other", "hub://localhost"}, std::pair{"Main", "hub://localhost"}}) {
      Verdict v = classify(command, json::Value::object(), label, origin);
      EXPECT_EQ(v.kind, CallKind::refused) << command << " " << label << " " << origin;
      EXPECT_EQ(v.refusal, "Command " + std::string(command) + " not allowed");
    }
  }
}

TEST(PageCalls, TheOpenerStaysWithinItsScope) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // The scheme decides, in either letter case, and the address is not trimmed: a blank before
  // "https" is enough for a refusal.
  const Case cases[] = {
      {"https://skarnel.example/docs", true},
      {"HTTPS://skarnel.example", true},
      {"http://example.com", true},
      {"mailto:hi@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"", false},
      {" https://x", false},
  };
  for (const Case& c : cases) {
    json::Value args{{"url", c.url}};
    Verdict v = classify("opener.open_url", args);
    EXPECT_EQ(v.kind, c.allowed ? CallKind::shell : CallKind::refused) << c.url;
    if (!c.allowed) {
      EXPECT_EQ(v.refusal, "Not allowed to open the address " + std::string(c.url));
    }
  }
  // Without a url there is nothing to hold against the scope, so the call is refused and not
  // passed on.
  EXPECT_EQ(classify("opener.open_url", json::Value::object()).kind, CallKind::refused);
  EXPECT_EQ(classify("opener.reveal_item_in_dir", json::Value{{"path", "/"}}).kind, CallKind::refused);
}

TEST(ShellCommands, WindowActionsAndQueriesReachTheWindow) {
  FakeWindow w;
  test::RecordingOpener opener;
  auto run = [&](std::string_view c, json::Value args = json::Value::object()) {
    return run_shell_command(c, args, w, opener);
  };
  EXPECT_EQ(*run("window.is_maximized"), json::Value(false));
  // An action answers null, a query its value. This toggle turns maximized on and the internal one
  // below turns it off again; both are recorded as "toggle_maximize", and the queries leave no
  // entry.
  EXPECT_EQ(*run("window.toggle_maximize"), json::Value(nullptr));
  EXPECT_EQ(*run("window.is_maximized"), json::Value(true));
  EXPECT_TRUE(run("window.internal_toggle_maximize"));
  EXPECT_TRUE(run("window.minimize"));
  EXPECT_TRUE(run("window.start_dragging"));
  EXPECT_TRUE(run("window.close"));
  EXPECT_EQ(w.actions,
            (std::vector<std::string>{"toggle_maximize", "toggle_maximize", "minimize", "start_dragging", "close"}));
  EXPECT_EQ(json::dump(*run("window.inner_size")), R"({"width":1180,"height":760})");
  EXPECT_EQ(*run("window.title"), json::Value("Skarnel Hub"));
  EXPECT_TRUE(run("event.listen", {{"event", "installs-changed"}}));
  // An event name with a blank in it is refused, and so is a call without a name.
  EXPECT_FALSE(run("event.listen", {{"event", "bad name"}}));
  EXPECT_FALSE(run("event.listen"));
  EXPECT_TRUE(run("opener.open_url", {{"url", "https://skarnel.example"}}));
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://skarnel.example"});
}

// Collects the answers to one call, which may come from the calling thread or from a worker, hence
// the lock. The sink keeps a pointer to this object, so it must outlive the work of the call.
// wait_one copies the first answer and leaves it in the list, so that the answers can still be
// counted afterwards.
struct Answers {
  std::mutex m;
  std::condition_variable cv;
  std::vector<command::Answer> got;
  command::Responder::Sink sink() {
    return [this](command::Answer a) {
      std::lock_guard lock(m);
      got.push_back(std::move(a));
      cv.notify_all();
    };
  }
  command::Answer wait_one() {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); }));
    return got.empty() ? fail("<none>") : got.front();
  }
};

TEST(AnswerPageCall, EveryKindOfCallIsAnsweredExactlyOnce) {
  test::Sandbox box;
  test::Harness h;
  FakeWindow w;
  const PagePermissions p = page_permissions();
  struct Case {
    std::string_view command, origin, want;  // want: the answer's JSON, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"default_projects_dir", kOrigin, "", true},
      {"open_link", kOrigin,
       "invalid args `which` for command `open_link`: command open_link missing required key which", false},
      {"list_engines", kOrigin, "", true},  // a task: answered later, from its worker
      {"no_such_command", kOrigin, "Command no_such_command not found", false},
      {"window.set_title", kOrigin, "Command window.set_title not found", false},
      {"window.is_maximized", kOrigin, "false", true},
      {"get_settings", "http://127.0.0.1:9", "Command get_settings not allowed", false},
  };
  for (const Case& c : cases) {
    Answers a;
    const json::Value args = json::Value::object();
    answer_page_call(p, kOrigin, {"main", c.origin, c.command, args}, w, h.services, a.sink());
    command::Answer got = a.wait_one();
    // Only when the tasks are idle does the count below prove anything, as a second answer could
    // still arrive until then. It also keeps a worker from using the sink after this round's
    // Answers is gone.
    h.tasks.wait_idle();
    {
      std::lock_guard lock(a.m);
      EXPECT_EQ(a.got.size(), 1u) << c.command;
    }
    if (c.command == "list_engines") continue;  // its body belongs to a later build; any one answer will do
    // ASSERT stops here on a mismatch, since reading the error of a success or the value of a
    // failure below would be invalid.
    ASSERT_EQ(got.has_value(), c.ok) << c.command << ": " << (got ? json::dump(*got) : got.error());
    if (!c.ok) {
      EXPECT_EQ(got.error(), c.want) << c.command;
    } else if (!c.want.empty()) {
      // The body is compared only where want holds a text; for the other successes it is enough
      // that they succeeded.
      EXPECT_EQ(json::dump(*got), c.want) << c.command;
    }
  }
}

}  // namespace
}  // namespace hub::shell
