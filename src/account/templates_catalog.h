#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/record.h"

// The maker's project templates as a catalog document lists them: the entry record, the answer of
// list_templates, and the strict reader that turns one JSON document into the entries that pass
// the rules. The reader never fails; what it cannot use it leaves out without a word.
namespace hub::account {

struct Template {
  std::string id;  // 1 to 64 of a-z, 0-9 and '-'
  std::string title;
  std::string system;  // also read as "system_slug"
  std::string description;
  std::string engine;
  std::uint64_t size_bytes = 0;  // 0: not given
  std::string sha256;            // 64 lower-case hex digits, or empty
  std::string thumbnail_url;     // empty or "https://..."
  std::optional<bool> live;
  std::string file;  // a local package; never sent to the page

  bool operator==(const Template&) const = default;
};
// The page's form: every field but file. (Reading is the catalog's own, below: its rules go beyond
// a record's types.)
constexpr auto record_fields(const Template*) {
  return std::to_array<json::Field<Template>>({
      {"id", &Template::id},
      {"title", &Template::title},
      {"system", &Template::system},
      {"description", &Template::description},
      {"engine", &Template::engine},
      {"size_bytes", &Template::size_bytes},
      {"sha256", &Template::sha256},
      {"thumbnail_url", &Template::thumbnail_url},
      {"live", &Template::live},
  });
}

struct TemplateCatalog {
  std::vector<Template> templates;
  std::string source;  // "server", "file" or "none"
  std::string message;
  bool signed_in = false;
};

// live is null when there is none.
json::Value to_json(const Template& t);
json::Value to_json(const TemplateCatalog& c);

// Whether an id is one the catalog, the job and the link request accept.
bool is_template_id(std::string_view id);

// The entries of a catalog document: an array, or the first of "templates", "packages" and
// "items" of an object that holds an array. Any other shape gives none.
std::vector<Template> read_template_list(json::Value document);

// The next element of a catalog array that reads and passes the rules, normalised; none when the
// array is used up. The iterator moves past every element it looked at.
std::optional<Template> next_template(json::Value::iterator& it, json::Value::iterator end);

// The first entry whose id equals the given text byte for byte.
std::optional<Template> find_template(std::vector<Template> templates, std::string_view id);

}  // namespace hub::account
