/*
 * Checks the table-driven mapping between a struct and JSON. One field table drives both
 * directions: writing walks it in order, and reading uses it to match object keys or array
 * positions, to check types and to find what is required. The tests therefore pin the exact text
 * and error messages for one sample struct.
 */
#include "common/record.h"

#include <gtest/gtest.h>

namespace hub::json {

// A record of every kind of field, as a record of the program declares it.
struct Sample {
  std::string id;
  bool flag = true;
  std::int64_t updated = 0;
  std::uint64_t size = 0;
  std::optional<std::string> avatar;
  std::vector<std::string> tags;
  bool operator==(const Sample&) const = default;
};
// The argument is unnamed and just its type matters, so no Sample is needed to get the table.
// Reordering the rows changes the written key order and the meaning of array input; rows without
// Presence::required may be absent.
constexpr auto record_fields(const Sample*) {
  return std::to_array<Field<Sample>>({
      {"id", &Sample::id, Presence::required},
      {"flag", &Sample::flag},
      {"updated", &Sample::updated},
      {"size", &Sample::size},
      {"avatar", &Sample::avatar},
      {"tags", &Sample::tags},
  });
}

namespace {

TEST(Record, WritesEveryKeyInTheTablesOrder) {
  Sample s{.id = "a", .flag = false, .updated = -5, .size = 7, .avatar = std::nullopt, .tags = {"x"}};
  EXPECT_EQ(dump(write_record(s)), R"({"id":"a","flag":false,"updated":-5,"size":7,"avatar":null,"tags":["x"]})");
  s.avatar = "https://img";
  EXPECT_EQ(read_record<Sample>(write_record(s)), s);
  EXPECT_EQ(dump(write_records(std::vector<Sample>{})), "[]");
}

TEST(Record, ReadsStrictly) {
  struct Case {
    const char* json;
    const char* error;  // "" when the read succeeds
  };
  // An array is read by position and may stop early, so ["a"] is enough because id comes first. A
  // seventh element is refused, while an unknown object key is skipped. Null is accepted for the
  // optional avatar but not for flag.
  const Case cases[] = {
      {R"({"id":"a"})", ""},
      {R"({"id":"a","unknown":[1,{}],"flag":false})", ""},
      {R"({"id":"a","avatar":null})", ""},
      {R"(["a",false,1,2,"b",[]])", ""},
      {R"(["a"])", ""},
      {R"({})", "missing field `id`"},
      {R"([])", "missing field `id`"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"id":"a","flag":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"a","flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"a","size":-1})", "invalid type: integer `-1`, expected u64"},
      {R"({"id":"a","updated":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"a","avatar":3})", "invalid type: integer `3`, expected a string"},
      {R"({"id":"a","tags":["x",1]})", "invalid type: integer `1`, expected a string"},
      {R"(["a",true,0,0,null,[],"extra"])", "invalid length 7, expected a record with 6 elements"},
      {R"("a")", "invalid type: string \"a\", expected a record"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v) << c.json;
    auto r = read_record<Sample>(*v);
    // Looks at the first character, which is the terminator for "", the mark of an expected
    // success.
    if (*c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    }
  }
}

TEST(Record, MissingOptionalFieldsKeepTheStartingValues) {
  // Reading starts from the given record and overwrites what the JSON names: id and size change,
  // while flag stays false and tags keeps "kept".
  auto r = read_record<Sample>(*parse(R"({"id":"b","size":9})"), Sample{.flag = false, .tags = {"kept"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Sample{.id = "b", .flag = false, .size = 9, .tags = {"kept"}}));
  EXPECT_TRUE(is_record_key<Sample>("avatar"));
  EXPECT_FALSE(is_record_key<Sample>("Avatar"));
}

}  // namespace
}  // namespace hub::json
