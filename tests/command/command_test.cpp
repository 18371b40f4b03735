/*
 * Holds a responder to calling its callback exactly once, whether it is answered, dropped or
 * assigned over, and lets arguments be read only under the name, type and need they were declared
 * with.
 */
#include "command/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hub::command {
namespace {

TEST(Responder, ADroppedAnswerStillSettlesThePromise) {
  int count = 0;
  std::string text;
  {
    Responder r([&](Answer a) {
      ++count;
      text = a.error();
    });
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(text, "The command ended without an answer.");
  Responder twice([&](Answer) { ++count; });
  twice.answer(nullptr);
  // The second answer is ignored: the count was 1 from the block above, and two calls raise it
  // only to 2.
  twice.answer(nullptr);
  EXPECT_EQ(count, 2);
}

TEST(Responder, AssigningOverAPendingCallSettlesThatCall) {
  std::vector<std::string> first, second;
  Responder r([&](Answer a) { first.push_back(a ? "value" : a.error()); });
  // The old callback has to run before it is replaced, or its caller would wait forever.
  r = Responder([&](Answer a) { second.push_back(a ? "value" : a.error()); });
  EXPECT_EQ(first, std::vector<std::string>{"The command ended without an answer."});
  r.answer(nullptr);
  EXPECT_EQ(second, std::vector<std::string>{"value"});
  EXPECT_EQ(first.size(), 1u);
}

TEST(Args, AnswerTheDeclaredArgumentsByTheirDeclaredTypes) {
  const ArgSpec path{"path", ArgType::text};
  const ArgSpec lang{"lang", ArgType::text, Need::optional};
  const ArgSpec clear{"clear", ArgType::boolean, Need::optional};
  Args args;
  args.set(path, std::string("/p"));
  // An empty value marks an optional argument that was not given, which reads as nullopt.
  args.set(lang, std::monostate{});
  args.set(clear, true);
  EXPECT_EQ(args.text("path"), "/p");
  EXPECT_EQ(args.opt_text("path"), "/p");
  EXPECT_EQ(args.opt_text("lang"), std::nullopt);
  EXPECT_EQ(args.opt_boolean("clear"), true);
}

TEST(ArgsDeathTest, ReadingWhatTheRowDoesNotDeclareIsAProgrammingError) {
  // Runs each death test in a fresh process, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Args args;
  args.set({"path", ArgType::text}, std::string("/p"));
  args.set({"lang", ArgType::text, Need::optional}, std::monostate{});
  EXPECT_DEATH((void)args.text("Path"), "the argument `Path` is not in the command's table row");
  EXPECT_DEATH((void)args.boolean("path"), "`path` is declared required text but read as required boolean");
  EXPECT_DEATH((void)args.text("lang"), "`lang` is declared optional text but read as required text");
}

}  // namespace
}  // namespace hub::command
