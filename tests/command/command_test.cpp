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
  twice.answer(nullptr);
  EXPECT_EQ(count, 2);
}

TEST(Responder, AssigningOverAPendingCallSettlesThatCall) {
  std::vector<std::string> first, second;
  Responder r([&](Answer a) { first.push_back(a ? "value" : a.error()); });
  r = Responder([&](Answer a) { second.push_back(a ? "value" : a.error()); });
  EXPECT_EQ(first, std::vector<std::string>{"The command ended without an answer."});
  r.answer(nullptr);
  EXPECT_EQ(second, std::vector<std::string>{"value"});
  EXPECT_EQ(first.size(), 1u);
}

}  // namespace
}  // namespace hub::command
