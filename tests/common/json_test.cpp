/*
 * Checks the JSON layer in both directions. The reading tests cover which byte strings are
 * accepted, how options loosen or narrow that, how repeated keys are located, and that parsed
 * values agree with the underlying library. The member getters are then tried at the edges of
 * their integer ranges, and the writing tests fix key order, repair of bad UTF-8 and the wording
 * of type errors. Most inputs are short literals, so the expected result can be read beside them.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(JsonRead, StrictRulesTable) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  // Cases run with the default options, under which a byte-order mark and repeated keys are
  // errors. The last two rows pin the depth limit as inclusive: kMaxDepth nested arrays pass and
  // one more fails. A number that is too large is refused, while one that is too small for a
  // double is accepted.
  const Case cases[] = {
      {"plain object", R"({"a":1})", true},
      {"white space around", " \t\r\n{\"a\":1}\n ", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", false},
      {"trailing data", R"({"a":1} x)", false},
      {"two values", R"({"a":1}{"b":2})", false},
      {"trailing comma", R"({"a":1,})", false},
      {"duplicate key", R"({"a":1,"a":2})", false},
      {"duplicate key nested", R"({"a":{"b":1,"b":1}})", false},
      {"same key in two objects", R"([{"a":1},{"a":2}])", true},
      {"invalid UTF-8 in a string", "{\"a\":\"\xFF\"}", false},
      {"empty", "", false},
      {"comment", "{} // no", false},
      {"form feed is not white space", "\f{}", false},
      {"surrogate pair", R"(["\ud83d\ude00"])", true},
      {"lone high surrogate", R"(["\ud800"])", false},
      {"high surrogate before a plain escape", R"(["\ud800\n"])", false},
      {"lone low surrogate", R"(["\udc00"])", false},
      {"escaped NUL", R"(["\u0000"])", true},
      {"unknown escape", R"(["\x41"])", false},
      {"control character in a string", "[\"\x01\"]", false},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", false},
      {"UTF-8 surrogate", "[\"\xED\xA0\x80\"]", false},
      {"UTF-8 above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false},
      {"cut UTF-8", "[\"\xE2\x82\"]", false},
      {"leading zero", "[01]", false},
      {"bare minus", "[-]", false},
      {"fraction without digits", "[1.]", false},
      {"exponent without digits", "[1e+]", false},
      {"plus sign", "[+1]", false},
      {"number too large for a double", "[1e400]", false},
      {"number too small for a double", "[1e-400]", true},
      {"unclosed string", R"(["a)", false},
      {"unclosed array", "[1,2", false},
      {"misspelt literal", "[tru]", false},
      {"nested to the limit", std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']'), true},
      {"nested past the limit", std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::parse(c.bytes).has_value(), c.ok) << c.name;
}

TEST(JsonRead, OptionalBomAndTopLevelUniqueness) {
  EXPECT_TRUE(json::parse("\xEF\xBB\xBF[1]", {.bom = json::Bom::skip}).has_value());
  // Skipping takes off one mark at most; the second is then a stray character in front of the
  // array.
  EXPECT_FALSE(json::parse("\xEF\xBB\xBF\xEF\xBB\xBF[1]", {.bom = json::Bom::skip}).has_value());

  // The predicate picks the names that must be unique, and it applies to the outermost object
  // alone. So a repeated "b" passes, and so does a repeated "a" inside "b".
  auto only_a = [](std::string_view k) { return k == "a"; };
  json::ReadOptions opts{.unique_top_level_key = only_a};
  EXPECT_FALSE(json::parse(R"({"a":1,"a":2})", opts).has_value());
  EXPECT_TRUE(json::parse(R"({"b":1,"b":2,"a":3})", opts).has_value());
  EXPECT_TRUE(json::parse(R"({"b":{"a":1,"a":2}})", opts).has_value());
}

TEST(JsonRead, ReportsWhereKeysRepeat) {
  using D = json::DuplicateKey;
  using P = std::vector<json::PathStep>;
  EXPECT_TRUE(json::duplicate_keys(R"({"a":1,"b":[{"a":1},{"a":2}]})").empty());
  // A result pairs the path of the object that holds the repeat with the repeated key. An empty
  // path means the outermost object.
  EXPECT_EQ(json::duplicate_keys(R"({"a":1,"a":2})"), (std::vector<D>{{P{}, "a"}}));
  // The path reads from the outside in: element 1 of the outer array, its member "x", then element
  // 1 of that array, which is the object holding "k" twice.
  EXPECT_EQ(json::duplicate_keys(R"([0,{"x":[1,{"k":1,"k":2}]}])"),
            (std::vector<D>{{P{std::size_t{1}, std::string("x"), std::size_t{1}}, "k"}}));
  // The earlier of two values goes, and what repeated inside it with it.
  EXPECT_EQ(json::duplicate_keys(R"({"o":{"k":1,"k":2},"o":{"j":1,"j":1}})"),
            (std::vector<D>{{P{}, "o"}, {P{std::string("o")}, "j"}}));
  // The closing brace is absent, so nothing is reported although "a" does occur twice.
  EXPECT_TRUE(json::duplicate_keys(R"({"a":1,"a":2)").empty()) << "not JSON";
  auto kept = json::parse(R"({"a":1,"b":2,"a":3})", {.duplicate_keys_invalid = false});
  ASSERT_TRUE(kept);
  // The last value wins but the key stays where it first appeared, so "a" is written before "b"
  // with the value 3.
  EXPECT_EQ(json::dump(*kept), R"({"a":3,"b":2})");
}

// The reader builds the same values as the JSON library's own parser on everything both accept.
TEST(JsonRead, SameValuesAsTheLibrary) {
  // The numbers sit on the type borders: 18446744073709551615 is the largest unsigned 64-bit value
  // and the next one no longer fits, while -9223372036854775809 is one below the smallest signed
  // value. Both parsers must fall back to the same type there.
  const char* docs[] = {
      R"({"a":[1,-2,3.5,-0,0.0,1e3,-1E-2,18446744073709551615,18446744073709551616,-9223372036854775809],)"
      R"("b":{"c":null,"d":true,"e":false},"f":"t\u00e9\n\t\"\\\/\ud83d\ude00 Ã©"})",
      "[]",
      "{}",
      R"("just text")",
      "  42 ",
      "[[[[{}]]]]",
  };
  for (const char* d : docs) {
    auto ours = json::parse(d);
    ASSERT_TRUE(ours) << d;
    EXPECT_EQ(*ours, json::Value::parse(d)) << d;
    // Comparing the text as well catches a difference in number form, such as 1 against 1.0, which
    // value equality may let through.
    EXPECT_EQ(json::dump(*ours), json::dump(json::Value::parse(d))) << d;
  }
}

// Nesting past the limit answers its own reason, at any depth and without exhausting the stack;
// a dropped member may nest as deep as it likes.
TEST(JsonRead, DepthLimit) {
  // 48000 levels would need as many nested calls in a plainly recursive reader, so this also shows
  // that the reader stops early.
  const std::string deep = std::string(48000, '[') + std::string(48000, ']');
  EXPECT_EQ(json::read(deep).error(), json::ReadError::too_deep);
  EXPECT_EQ(json::read(R"({"a":)" + deep + "}").error(), json::ReadError::too_deep);
  EXPECT_EQ(json::read("[1,]").error(), json::ReadError::invalid);

  auto only_a = [](std::string_view k) { return k == "a"; };
  auto v =
      json::parse(R"({"x":)" + deep + R"(,"a":1,"y":{"z":[1e999,{"q":"\u00e9"}]}})", {.keep_top_level_key = only_a});
  ASSERT_TRUE(v);
  EXPECT_EQ(json::dump(*v), R"({"a":1})");
  // Dropped members must still be well formed. The three inputs have a doubled comma, a key
  // without its colon and a lone surrogate, and each one fails the whole document.
  EXPECT_FALSE(json::parse(R"({"x":[1,,2],"a":1})", {.keep_top_level_key = only_a}));
  EXPECT_FALSE(json::parse(R"({"x":{"k" 1},"a":1})", {.keep_top_level_key = only_a}));
  EXPECT_FALSE(json::parse(R"({"x":"\ud800","a":1})", {.keep_top_level_key = only_a}));
}

TEST(JsonRead, IntegerRanges) {
  auto v = json::parse(R"({"neg":-1,"big":18446744073709551615,"huge":1e30,"frac":1.5,"i":42})");
  ASSERT_TRUE(v);
  // The getters answer nullopt instead of wrapping, rounding or converting. So -1 has no unsigned
  // form, 2^64-1 fits unsigned but not signed, and 1e30 and 1.5 are not integers in range.
  EXPECT_EQ(json::u64_member(*v, "neg"), std::nullopt);
  EXPECT_EQ(json::u64_member(*v, "big"), 18446744073709551615ull);
  EXPECT_EQ(json::i64_member(*v, "big"), std::nullopt);
  EXPECT_EQ(json::u64_member(*v, "huge"), std::nullopt);
  EXPECT_EQ(json::u64_member(*v, "frac"), std::nullopt);
  EXPECT_EQ(json::i64_member(*v, "neg"), -1);
  EXPECT_EQ(json::u64_member(*v, "i"), 42u);
  // A number is not turned into text on request.
  EXPECT_EQ(json::string_member(*v, "i"), std::nullopt);
}

TEST(JsonWrite, KeepsKeyOrderAndReplacesInvalidUtf8) {
  // "zeta" goes in before "alpha" and must come out first, so the object keeps insertion order
  // instead of sorting.
  json::Value o = json::Value::object();
  o["zeta"] = 1;
  o["alpha"] = std::string("bad \xFF byte");
  // The single byte FF becomes the three bytes EF BF BD, which is U+FFFD, so the output is valid
  // UTF-8 and writing does not fail.
  EXPECT_EQ(json::dump(o), "{\"zeta\":1,\"alpha\":\"bad \xEF\xBF\xBD byte\"}");
  EXPECT_EQ(json::dump_indented(o), "{\n  \"zeta\": 1,\n  \"alpha\": \"bad \xEF\xBF\xBD byte\"\n}");
}

TEST(JsonWrite, TypeMismatchWords) {
  // Strings are shown in double quotes, numbers and booleans in backticks, while null, sequences
  // and maps are named without any content.
  EXPECT_EQ(json::type_mismatch("yes", "a boolean"), "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(json::type_mismatch(nullptr, "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(json::type_mismatch(5, "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json::type_mismatch(true, "a string"), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(json::type_mismatch(json::Value::array(), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(json::type_mismatch(json::Value::object(), "a sequence"), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace hub
