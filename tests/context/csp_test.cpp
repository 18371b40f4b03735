/*
 * Checks how the page's Content-Security-Policy is put together and how the program's context
 * carries it. A base policy is built from the configured addresses and the connect sources; for an
 * HTML answer it is then extended with script hashes and a nonce. The last test builds the whole
 * context and compares its window settings, identity and policy with fixed values. The expected
 * policies are written out in full, so any change of order or spacing shows up.
 */
#include "context/csp.h"

#include <gtest/gtest.h>

#include <set>

#include "context/app_context.h"

namespace hub::context {
namespace {

BuildConfig release_like() {
  BuildConfig c;
  c.backend_url = "https://abcd.supabase.example";
  c.site_origin = "https://skarnel.example";
  // The first two hosts repeat the site and backend addresses on purpose, so the expected policy
  // shows that an origin is listed once.
  c.avatar_hosts = {"skarnel.example",           "abcd.supabase.example",     "lh3.googleusercontent.com",
                    "lh4.googleusercontent.com", "lh5.googleusercontent.com", "lh6.googleusercontent.com"};
  return c;
}

TEST(ContentSecurityPolicy, NineDirectivesInOrder) {
  // The second argument goes into connect-src unchanged and in order.
  EXPECT_EQ(content_security_policy(release_like(), {"hub-ipc:", "hub-ipc://localhost"}),
            "default-src 'self'; "
            "img-src 'self' data: https://skarnel.example https://abcd.supabase.example "
            "https://lh3.googleusercontent.com https://lh4.googleusercontent.com https://lh5.googleusercontent.com "
            "https://lh6.googleusercontent.com; "
            "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'; "
            "connect-src hub-ipc: hub-ipc://localhost; object-src 'none'; base-uri 'self'; form-action 'none'");
}

TEST(ContentSecurityPolicy, OriginsComeFromTheConfiguration) {
  BuildConfig c;
  c.backend_url = "https://127.0.0.1:8443/";
  c.site_origin = "HTTPS://site.test/path";
  c.avatar_hosts = {"site.test", "pictures.test"};
  EXPECT_EQ(content_security_policy(c, {"", "http://127.0.0.1:5000"}),
            "default-src 'self'; img-src 'self' data: https://site.test https://127.0.0.1:8443 https://pictures.test; "
            "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'; connect-src http://127.0.0.1:5000; "
            "object-src 'none'; base-uri 'self'; form-action 'none'");
}

TEST(ContentSecurityPolicy, AnHtmlAnswerAddsHashesAndTheNonceToScripts) {
  const std::string_view shell[] = {"'sha256-AAA='"};
  const std::string_view inline_code[] = {"'sha256-BBB='"};
  const std::string policy = "default-src 'self'; script-src 'self'; object-src 'none'";
  // The additions go to the end of script-src, in the order shell hashes, inline hashes, nonce,
  // and the directives around it stay as they are.
  EXPECT_EQ(policy_for_html(policy, shell, inline_code, "N0nce"),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'nonce-N0nce'; object-src 'none'");
  // With no script-src to extend, one is appended. It does not take over 'self' from default-src,
  // so just the hashed and nonce-marked scripts may run.
  EXPECT_EQ(policy_for_html("default-src 'self'", shell, {}, "n"),
            "default-src 'self'; script-src 'sha256-AAA=' 'nonce-n'");
}

TEST(ContentSecurityPolicy, NoncesAreFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string n = fresh_nonce();
    // 24 characters of padded base64 stand for 16 to 18 bytes.
    EXPECT_EQ(n.size(), 24u);
    EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    seen.insert(n);
  }
  // The set drops repeats, so 50 entries mean that no two nonces were equal.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(AppContext, HoldsTheWindowIdentityAndPolicy) {
  AppContext c = build_app_context(embedded_asset_table(), release_like());
  EXPECT_EQ(c.identity.identifier, "dev.skarnel.hub");
  EXPECT_EQ(c.identity.product_name, "Skarnel Hub");
  // The literal is compared as well as the constant, so a new version number has to be entered
  // here too.
  EXPECT_EQ(c.identity.version, "2.1.7");
  EXPECT_EQ(c.identity.version, kHubVersion);
  EXPECT_EQ(c.identity.package_name, "skarnel-hub");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSettings& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Skarnel Hub");
  EXPECT_EQ(w.url, "hub://localhost/index.html");
  EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height), std::tuple(1180, 760, 820, 560));
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.visible && w.resizable && w.shadow && w.focus);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.skip_taskbar);
  // The context must pass exactly these two connect sources; another list would cut the page off
  // from them or open more.
  EXPECT_EQ(c.content_security_policy, content_security_policy(release_like(), {"hub-ipc:", "hub-ipc://localhost"}));
  EXPECT_TRUE(c.global_page_interface);
  ASSERT_EQ(c.page_scripts.size(), 1u);
  EXPECT_EQ(c.page_scripts[0], page_interface_script());
  EXPECT_EQ(c.assets.entries().size(), embedded_asset_table().entries().size());
  // The permissions refer to the window by label, so this must stay the same as the label of the
  // window above.
  EXPECT_EQ(c.permissions.window_label, "main");
}

}  // namespace
}  // namespace hub::context
