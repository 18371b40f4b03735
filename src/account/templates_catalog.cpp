/*
 * Reads a catalog document in stages: read_template_list picks the array, next_template walks its
 * elements, and read_entry turns one object into an entry or rejects it whole. An entry that reads
 * must then pass the id and live checks before normalise fills in its title and clears an unusable
 * thumbnail or hash. A bad element therefore costs only itself, and a bad hash or address costs
 * only that field.
 */
#include "account/templates_catalog.h"

#include <utility>

#include "common/text.h"

namespace hub::account {

namespace {

// Upper-case digits fail here, so the caller lower-cases the text first.
bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool take_text(const json::Value& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// One object read key by key; none when a known key holds a value of the wrong type. Keys that
// are not fields are ignored.
std::optional<Template> read_entry(const json::Value& element) {
  Template t;
  // Both keys write t.system, so the flags are the only trace that an object held the two of them.
  bool has_system = false, has_slug = false;
  for (const auto& [key, v] : element.items()) {
    bool ok = true;
    if (key == "id") {
      ok = take_text(v, t.id);
    } else if (key == "title") {
      ok = take_text(v, t.title);
    } else if (key == "system") {
      ok = take_text(v, t.system);
      has_system = true;
    } else if (key == "system_slug") {
      ok = take_text(v, t.system);
      has_slug = true;
    } else if (key == "description") {
      ok = take_text(v, t.description);
    } else if (key == "engine") {
      ok = take_text(v, t.engine);
    } else if (key == "size_bytes") {
      // Integers only: a fraction, an exponent or a negative number does not read.
      ok = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
      if (ok) t.size_bytes = v.get<std::uint64_t>();
    } else if (key == "sha256") {
      ok = take_text(v, t.sha256);
    } else if (key == "thumbnail_url") {
      ok = take_text(v, t.thumbnail_url);
    } else if (key == "live") {
      // A null counts as not given and leaves live unset; any other non-boolean rejects the entry.
      if (v.is_boolean())
        t.live = v.get<bool>();
      else
        ok = v.is_null();
    } else if (key == "file") {
      ok = take_text(v, t.file);
    }
    if (!ok) return std::nullopt;
  }
  // An object with both spellings is dropped even when their values agree.
  if (has_system && has_slug) return std::nullopt;
  return t;
}

// With an empty title, system "racing" and id "race-1", the title becomes "racing"; with system
// empty too, it becomes "race-1".
void normalise(Template& t) {
  if (t.title.empty()) t.title = t.system.empty() ? t.id : t.system;
  if (t.thumbnail_url.size() < 8 || !t.thumbnail_url.starts_with("https://")) t.thumbnail_url.clear();
  t.sha256 = text::ascii_lower(t.sha256);
  if (!is_hex64(t.sha256)) t.sha256.clear();
}

}  // namespace

bool is_template_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

json::Value to_json(const Template& t) { return json::write_record(t); }

json::Value to_json(const TemplateCatalog& c) {
  json::Value v = json::Value::object();
  v["templates"] = json::write_records(c.templates);
  v["source"] = c.source;
  v["message"] = c.message;
  v["signed_in"] = c.signed_in;
  return v;
}

std::optional<Template> next_template(json::Value::iterator& it, json::Value::iterator end) {
  while (it != end) {
    const json::Value& element = *it;
    // Moves on before any test, so that a skipped element cannot be looked at twice and the next
    // call starts after the returned one.
    ++it;
    // Arrays and other non-objects are passed over: an entry is read by its keys only.
    if (!element.is_object()) continue;
    auto t = read_entry(element);
    if (!t || !is_template_id(t->id)) continue;
    // Only an explicit false drops the entry; an unset live does not equal false.
    if (t->live == false) continue;
    normalise(*t);
    return t;
  }
  return std::nullopt;
}

std::vector<Template> read_template_list(json::Value document) {
  json::Value* entries = nullptr;
  if (document.is_array()) {
    entries = &document;
  } else if (document.is_object()) {
    // The order decides: a "templates" that is not an array is passed over and "packages" is tried
    // next.
    for (const char* key : {"templates", "packages", "items"}) {
      auto found = document.find(key);
      if (found != document.end() && found->is_array()) {
        entries = &*found;
        break;
      }
    }
  }
  std::vector<Template> out;
  if (!entries) return out;
  auto it = entries->begin();
  while (auto t = next_template(it, entries->end())) out.push_back(std::move(*t));
  return out;
}

std::optional<Template> find_template(std::vector<Template> templates, std::string_view id) {
  // The list may hold an id twice, as reading does not remove duplicates; the earlier entry wins.
  for (auto& t : templates)
    if (t.id == id) return std::move(t);
  return std::nullopt;
}

}  // namespace hub::account
