// skarnel-hub-test: the desktop program as the desktop tests and benchmarks run it. It is the real
// program (the same start-up, shell, update loop and commands); only a test build differs in two
// ways:
// - its configuration and the update loop's timings come from the JSON file that HUB_TEST_CONFIG
//   names (the keys of the build's configuration, plus "loop_ms": [first, normal, short]), so a
//   self-update restarts into the same test setting; with "process_ancestor" (a process id) it
//   sees only that process's tree when it looks for running programs, so that the stand-in
//   editors of tests running beside it do not count;
// - its commands can also be called over the session bus, as the page calls them: bus name
//   "dev.skarnel.hub.Test" (the newest copy takes it over), object "/dev/skarnel/hub/Test", method
//   dev.skarnel.hub.Test.Invoke(command, arguments as JSON) answering the page bridge's reply JSON;
//   and a script can be run in the real page, as the page's own script runs:
//   dev.skarnel.hub.Test.RunInPage(body of an async function) answering the JSON of its result.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "command/command.h"
#include "common/json.h"
#include "context/app_context.h"
#include "context/config.h"
#include "context/page_bridge.h"
#include "desktop/gtk_shell.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "shell/dispatch.h"
#include "shell/setup.h"
#include "shell/startup.h"

namespace hub::testbuild {
namespace {

constexpr const char* kBusName = "dev.skarnel.hub.Test";
constexpr const char* kObjectPath = "/dev/skarnel/hub/Test";
constexpr const char* kXml = R"xml(<node><interface name="dev.skarnel.hub.Test">
  <method name="Invoke"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <method name="RunInPage"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
</interface></node>)xml";

struct TestSetting {
  context::BuildConfig config;
  installs::LoopTiming timing;
  std::optional<std::uint32_t> process_ancestor;
};

std::optional<TestSetting> read_setting() {
  const char* file = std::getenv("HUB_TEST_CONFIG");
  if (!file) {
    std::fputs("skarnel-hub-test: HUB_TEST_CONFIG must name the test's configuration file\n", stderr);
    return std::nullopt;
  }
  auto bytes = platform::fs::read_file(file);
  auto v = bytes ? json::parse(*bytes) : std::nullopt;
  if (!v || !v->is_object()) {
    std::fprintf(stderr, "skarnel-hub-test: %s is not a JSON object\n", file);
    return std::nullopt;
  }
  TestSetting s;
  for (auto [key, field] : {std::pair{"backend_url", &s.config.backend_url},
                            {"api_key", &s.config.api_key},
                            {"site_origin", &s.config.site_origin},
                            {"template_host", &s.config.template_host},
                            {"video_base", &s.config.video_base},
                            {"public_key", &s.config.public_key},
                            {"ca_file", &s.config.ca_file}})
    *field = json::string_member(*v, key).value_or("");
  if (const json::Value* hosts = json::member(*v, "avatar_hosts"); hosts && hosts->is_array())
    for (const auto& h : *hosts)
      if (h.is_string()) s.config.avatar_hosts.push_back(h.get<std::string>());
  if (const json::Value* loop = json::member(*v, "loop_ms"); loop && loop->is_array() && loop->size() == 3) {
    std::chrono::milliseconds* waits[] = {&s.timing.first, &s.timing.normal, &s.timing.short_wait};
    for (std::size_t i = 0; i < 3; ++i)
      if (auto ms = json::as_u64((*loop)[i])) *waits[i] = std::chrono::milliseconds(*ms);
  }
  if (const json::Value* ancestor = json::member(*v, "process_ancestor"))
    if (auto id = json::as_u64(*ancestor)) s.process_ancestor = static_cast<std::uint32_t>(*id);
  return s;
}

// The program's own builder, and the bus bridge to its command handler once it runs.
class BridgedBuilder final : public shell::AppBuilder {
 public:
  explicit BridgedBuilder(std::unique_ptr<shell::AppBuilder> inner) : m_inner(std::move(inner)) {}

  void add_single_instance(SecondStartHandler on_second) override {
    m_inner->add_single_instance(std::move(on_second));
  }
  void add_opener() override { m_inner->add_opener(); }
  void add_notifications() override { m_inner->add_notifications(); }
  void set_setup(SetupStep setup) override { m_inner->set_setup(std::move(setup)); }
  void set_command_handler(command::Services& services) override {
    m_services = &services;
    m_inner->set_command_handler(services);
  }
  Result<Built> build(context::AppContext context) override {
    auto built = m_inner->build(std::move(context));
    if (built && *built == Built::running) export_bridge();
    return built;
  }
  int run() override { return m_inner->run(); }
  platform::App& app() override { return m_inner->app(); }
  platform::Dialogs& dialogs() override { return m_inner->dialogs(); }

 private:
  static void invoke(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                     GDBusMethodInvocation* invocation, gpointer self) {
    auto* builder = static_cast<BridgedBuilder*>(self);
    if (std::string_view(method) == "RunInPage") {
      const gchar* body = nullptr;
      g_variant_get(params, "(&s)", &body);
      // Called on the main thread, where the page lives.
      desktop::run_in_page_for_testing(*builder->m_inner, body, [invocation](const std::string& result) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", result.c_str()));
      });
      return;
    }
    const gchar* name = nullptr;
    const gchar* args = nullptr;
    g_variant_get(params, "(&s&s)", &name, &args);
    auto parsed = json::parse(args);
    if (!parsed || !parsed->is_object()) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", R"({"ok":false,"error":"bad args"})"));
      return;
    }
    // The answer may come from a task's worker; the reply is safe from any thread.
    shell::handle_page_call(
        name, std::move(*parsed),
        [invocation](command::Answer a) {
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", context::reply_json(a).c_str()));
        },
        *builder->m_services);
  }

  void export_bridge() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus || !m_services) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {invoke, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, kBusName,
        static_cast<GBusNameOwnerFlags>(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT | G_BUS_NAME_OWNER_FLAGS_REPLACE),
        nullptr, nullptr, nullptr, nullptr);
  }

  std::unique_ptr<shell::AppBuilder> m_inner;
  command::Services* m_services = nullptr;
};

}  // namespace
}  // namespace hub::testbuild

int main(int argc, char** argv) {
  hub::platform::capture_executable_path();
  (void)hub::platform::command_line();
  auto setting = hub::testbuild::read_setting();
  if (!setting) return 2;
  if (setting->process_ancestor) hub::platform::set_snapshot_scope_for_testing(setting->process_ancestor);
  hub::shell::StartupInputs inputs;
  inputs.args.assign(argv, argv + argc);
  inputs.config = setting->config;
  inputs.hooks = hub::shell::update_hooks({.config = inputs.config, .timing = setting->timing});
  hub::testbuild::BridgedBuilder builder(hub::desktop::make_app_builder(inputs.args));
  const int code = hub::shell::run(std::move(inputs), builder);
  std::fflush(nullptr);
  std::_Exit(code);
}
