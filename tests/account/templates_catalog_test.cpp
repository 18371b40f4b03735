/*
 * Feeds JSON text through read_template_list and checks which entries survive, in what order and
 * with what values. Reading is tolerant per entry: a bad id, a wrong type or live set to false
 * drops that entry and leaves its neighbours. Surviving entries are normalised, then looked up
 * with find_template or written back with to_json, whose exact text and key order are compared.
 */
#include "account/templates_catalog.h"

#include <gtest/gtest.h>

namespace hub::account {
namespace {

std::vector<Template> read(const std::string& document) {
  auto v = json::parse(document);
  EXPECT_TRUE(v) << document;
  // A document that does not parse is reported above and then read as null, so the test goes on
  // with an empty list.
  return read_template_list(v ? std::move(*v) : json::Value());
}

std::vector<std::string> ids(const std::vector<Template>& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t.id);
  return out;
}

TEST(TemplateList, TheDocumentShapeDecidesWhereTheEntriesAre) {
  // A bare array is the list itself. In an object the keys templates, packages and items are tried
  // in that order, and the first one holding an array wins even if it is empty: with templates 5
  // and packages [], the entry under items is not reached. Duplicate ids are kept.
  struct Case {
    const char* document;
    std::vector<std::string> ids;
  } cases[] = {
      {R"([])", {}},
      {R"({})", {}},
      {R"({"templates": {"id": "a"}})", {}},
      {R"("a")", {}},
      {R"(null)", {}},
      {R"([{"id": "a"}, {"id": "b"}])", {"a", "b"}},
      {R"({"templates": 5, "packages": [], "items": [{"id": "a"}]})", {}},
      {R"({"templates": "x", "packages": [{"id": "p"}], "items": [{"id": "i"}]})", {"p"}},
      {R"({"other": [{"id": "o"}], "items": [{"id": "i"}]})", {"i"}},
      {R"([{"id": "a"}, {"id": "a"}, ["a"], 7, "b"])", {"a", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(read(c.document)), c.ids) << c.document;
}

TEST(TemplateList, AnEntryWithOnlyAnIdGetsTheDefaultsAndItsIdAsTitle) {
  auto list = read(R"({"items": [{"id": "a"}]})");
  ASSERT_EQ(list.size(), 1u);
  Template want;
  want.id = "a";
  want.title = "a";
  EXPECT_EQ(list[0], want);
  // The text pins the key order and the null written for an unset live.
  EXPECT_EQ(json::dump(to_json(list[0])),
            R"({"id":"a","title":"a","system":"","description":"","engine":"","size_bytes":0,"sha256":"",)"
            R"("thumbnail_url":"","live":null})");
}

TEST(TemplateList, TheIdRuleAndTheLiveRuleDropEntries) {
  // The two lengths sit on either side of the limit: an id of 64 characters is kept and one of 65
  // is dropped.
  const std::string long_ok(64, 'a');
  const std::string too_long(65, 'a');
  auto list = read(R"([{"id": "A"}, {"id": "a_b"}, {"id": "a b"}, {"id": ""}, {"id": ")" + too_long +
                   R"("}, {"id": "é"}, {"title": "no id"}, {"id": "x"}, {"id": "7"}, {"id": "-"}, {"id": ")" + long_ok +
                   R"("}, {"id": "off", "live": false}, {"id": "on", "live": true}, {"id": "open", "live": null}])");
  // Lowercase letters, digits and hyphens make a valid id. A live of true or null keeps the entry.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"x", "7", "-", long_ok, "on", "open"}));
  EXPECT_EQ(list[4].live, true);
  EXPECT_EQ(list[5].live, std::nullopt);
  EXPECT_EQ(json::dump(to_json(list[4])["live"]), "true");
}

TEST(TemplateList, AValueOfTheWrongTypeDropsOnlyItsEntry) {
  // An explicit null counts as a wrong type for description, although live accepts it. Sizes must
  // be written as plain non-negative integers, so 1e3 is dropped despite being whole. Entry g goes
  // because it gives both system and system_slug, while an unknown key does no harm.
  auto list = read(R"([{"id": "before"},
      {"id": "a", "description": null}, {"id": "b", "size_bytes": "12"}, {"id": "c", "size_bytes": 12.5},
      {"id": "d", "size_bytes": -1}, {"id": "e", "size_bytes": 1e3}, {"id": "f", "live": "yes"},
      {"id": "g", "system": "s", "system_slug": "s"}, {"id": "h", "title": 3},
      {"id": "ok", "size_bytes": 18446744073709551615, "unknown": {"any": "thing"}},
      {"id": "after"}])");
  EXPECT_EQ(ids(list), (std::vector<std::string>{"before", "ok", "after"}));
  // The largest 64-bit value must survive exactly; a detour through double would round it.
  EXPECT_EQ(list[1].size_bytes, UINT64_MAX);
}

TEST(TemplateList, EntriesAreNormalised) {
  // Four groups of 16 digits make the 64 a SHA-256 needs. Dropping one gives 63, adding a 0 gives
  // 65, and 63 plus a g has the right length but a character that is not hex.
  const std::string upper_hex = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  auto list = read(R"([
      {"id": "slug", "system_slug": "forest"},
      {"id": "sys", "system": "desert", "title": ""},
      {"id": "hex", "sha256": ")" +
                   upper_hex + R"(", "thumbnail_url": "https://cdn.test/a.jpg"},
      {"id": "short", "sha256": ")" +
                   upper_hex.substr(1) + R"(", "thumbnail_url": "http://cdn.test/a.jpg"},
      {"id": "long", "sha256": ")" +
                   upper_hex + R"(0", "thumbnail_url": "HTTPS://cdn.test/a.jpg"},
      {"id": "nothex", "sha256": ")" +
                   upper_hex.substr(1) + R"(g", "thumbnail_url": "https:/"},
      {"id": "kept", "title": "  Spaces stay  ", "file": "pkg/a.zip", "engine": "5.4"}])");
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0].system, "forest");
  // A missing or empty title falls back to system before it falls back to the id.
  EXPECT_EQ(list[0].title, "forest");
  EXPECT_EQ(list[1].title, "desert");
  EXPECT_EQ(list[2].sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(list[2].thumbnail_url, "https://cdn.test/a.jpg");
  for (int i : {3, 4, 5}) {
    EXPECT_EQ(list[i].sha256, "") << list[i].id;
    EXPECT_EQ(list[i].thumbnail_url, "") << list[i].id;
  }
  EXPECT_EQ(list[6].title, "  Spaces stay  ");
  EXPECT_EQ(list[6].file, "pkg/a.zip");
  // The file path stays inside the program; the page form leaves it out.
  EXPECT_FALSE(to_json(list[6]).contains("file"));
}

TEST(TemplateList, FindTakesTheFirstExactMatch) {
  auto list = read(R"([{"id": "a", "title": "first"}, {"id": "a", "title": "second"}, {"id": "B"}])");
  auto found = find_template(list, "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "first");
  EXPECT_FALSE(find_template(list, "A"));
  // The entry with id B was already dropped on reading, so neither case finds anything here.
  EXPECT_FALSE(find_template(list, "b"));
}

TEST(TemplateCatalog, ThePageAnswerKeepsItsKeyOrder) {
  TemplateCatalog c;
  c.source = "file";
  c.message = "Showing the local catalog /x.json.";
  c.signed_in = true;
  // Compared as text, since comparing parsed values would not be certain to notice a changed key
  // order.
  EXPECT_EQ(json::dump(to_json(c)),
            R"({"templates":[],"source":"file","message":"Showing the local catalog /x.json.","signed_in":true})");
}

}  // namespace
}  // namespace hub::account
