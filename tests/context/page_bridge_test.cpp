/*
 * Pins down the text exchanged between the page and the native side, working on strings alone with
 * no window. Commands and their arguments are parsed on the way in; replies, events and the script
 * that delivers an event are written on the way out. Expected texts are compared byte for byte, so
 * spacing and key order count.
 */
#include "context/page_bridge.h"

#include <gtest/gtest.h>

namespace hub::context {
namespace {

TEST(PageMessages, ParseAndAnswerInTheBridgeFormat) {
  auto m = parse_page_message(R"({"cmd":"set_settings","args":{"autoUpdateHub":true}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cmd, "set_settings");
  EXPECT_EQ(json::dump(m->args), R"({"autoUpdateHub":true})");
  // Left-out args become an empty object, not null.
  auto bare = parse_page_message(R"({"cmd":"get_settings"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_object() && bare->args.empty());
  // Args given as a string are refused even when that string holds "{}", and a repeated cmd is
  // refused rather than one of the two winning.
  for (std::string_view bad : {"", "[]", "{}", R"({"cmd":""})", R"({"cmd":1})", R"({"cmd":"x","args":[1]})",
                               R"({"cmd":"x","args":"{}"})", R"({"cmd":"x"} trailing)", R"({"cmd":"a","cmd":"b"})"})
    EXPECT_FALSE(parse_page_message(bad)) << bad;

  EXPECT_EQ(reply_json(json::Value(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_json(json::Value{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_json(fail("That folder does not exist.")), R"({"ok":false,"error":"That folder does not exist."})");
  EXPECT_EQ(event_json("installs-changed", nullptr), R"({"event":"installs-changed","payload":null})");
}

// A page message under the bridge's 1 MiB cap can nest its arguments hundreds of thousands of
// levels deep; it is answered with one sentence, and nothing walks the value on the way.
TEST(PageMessages, DeeplyNestedArgumentsAreRefusedWithOneSentence) {
  // 600,000 bytes in all, below 1,048,576, so depth and not size causes the refusal.
  const std::string deep_value = std::string(300000, '[') + std::string(300000, ']');
  const std::string want = "The page sent arguments nested more than 128 levels deep.";
  EXPECT_EQ(parse_page_message(R"({"cmd":"get_settings","args":{"a":)" + deep_value + "}}").error(), want);
  EXPECT_EQ(parse_page_args(R"({"a":)" + deep_value + "}").error(), want);
  // Blank text counts as no arguments.
  EXPECT_EQ(parse_page_args("  ").value(), json::Value::object());
  EXPECT_EQ(parse_page_args("[1]").error(), "The page sent arguments that are not an object.");
}

TEST(PageMessages, EventScriptCarriesThePayloadAsOneStringLiteral) {
  // The quote and bracket would end the deliver call early if left unescaped.
  json::Value payload{{"id", "x\");alert(1);//</script>\u2028"}};
  std::string script = event_delivery_script("template-progress", payload);
  const std::string prefix = "window.__HUB_INTERNAL__&&window.__HUB_INTERNAL__.deliver(";
  ASSERT_TRUE(script.starts_with(prefix));
  ASSERT_TRUE(script.ends_with(");"));
  // Drops the prefix and the closing ");", leaving the quoted literal.
  std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  auto text = json::parse(literal);
  ASSERT_TRUE(text && text->is_string());
  // One parse undoes only the quoting: deliver receives JSON text, not an object.
  EXPECT_EQ(text->get<std::string>(), event_json("template-progress", payload));
}

}  // namespace
}  // namespace hub::context
