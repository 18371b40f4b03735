/*
 * Keeps a Windows-style registry in folders: a key is a folder, its string values are one JSON
 * file inside it, and most failures are turned into Windows error codes. Two places are bridged to
 * other files: one value of the Run key is the desktop's autostart entry, and the builds key is a
 * read-only view of the engine's Install.ini. Calls that change the store take one process-wide
 * lock before they touch it, while reads take none and rely on the values file being replaced
 * whole. Names match without regard to case but keep the spelling they were first stored with.
 */
#include "platform/registry.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "common/json.h"
#include "common/locked.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hub::platform::registry {

namespace stdfs = std::filesystem;
using stdfs::path;

namespace {

// The leading dot keeps this file apart from the subkeys: encode_name never yields a name that
// starts with a dot, and the listings skip those that do.
constexpr std::string_view kValuesFile = ".values.json";
// These names are compared with lower-cased text, so they must be written in lower case here or
// they would never match.
constexpr std::string_view kRunKey = "software\\microsoft\\windows\\currentversion\\run";
constexpr std::string_view kRunValue = "skarnel hub";
constexpr std::string_view kBuildsKey = "software\\epic games\\unreal engine\\builds";

// The store's writers, one at a time.
struct StoreWrites {};
// A write reads the values file, changes it and replaces it; two writers at once would each start
// from the old values and one change would be lost. The lock covers this process only. The helpers
// whose names end in _held expect it to be taken already, which lets one call create a key and
// fill it under a single hold.
Locked<StoreWrites>& store_writes() { return process_wide<StoreWrites>(); }

std::unexpected<OsError> win_fail(int code) { return std::unexpected(windows_error(code)); }

// Maps a file-system failure onto the Windows code the registry would give.
std::unexpected<OsError> fs_fail(const OsError& e) {
  // ENOTDIR means that a part of the path is a plain file, so no such key can exist below it.
  if (e.not_found() || e.code == ENOTDIR) return win_fail(kWinFileNotFound);
  if (e.access_denied() || e.code == EROFS) return win_fail(kWinAccessDenied);
  return std::unexpected(e);
}

// Makes a key name usable as one folder name: ".a/b%" becomes "%2Ea%2Fb%25". Encoding the slash
// keeps a name from turning into two levels, and encoding a leading dot keeps "." and ".." from
// acting as path steps. The percent sign is encoded too, so that decode_name can tell a real one
// from a code.
std::string encode_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else if (c == '.' && i == 0)
      out += "%2E";
    else
      out += c;
  }
  return out;
}

std::string decode_name(std::string_view enc) {
  std::string out;
  for (size_t i = 0; i < enc.size(); ++i) {
    // Only the three codes that encode_name writes are turned back; other text after a percent
    // sign stays as it is. The result is not decoded again: "%252F" gives "%2F", not a slash.
    if (enc[i] == '%' && i + 2 < enc.size()) {
      std::string_view code = enc.substr(i + 1, 2);
      if (code == "25") {
        out += '%';
        i += 2;
        continue;
      }
      if (code == "2F") {
        out += '/';
        i += 2;
        continue;
      }
      if (code == "2E") {
        out += '.';
        i += 2;
        continue;
      }
    }
    out += enc[i];
  }
  return out;
}

std::vector<std::string> key_parts(std::string_view key) { return text::split(key, '\\', false); }

// Rebuilt from the same parts that resolve walks, so a key is compared in the form in which it is
// looked up.
std::string key_lower(std::string_view key) {
  std::string joined;
  for (const auto& p : key_parts(key)) {
    if (!joined.empty()) joined += '\\';
    joined += p;
  }
  return text::unicode_lower(joined);
}

// Only this one name under the Run key is bridged; other names there are stored in the key's
// values file like those of any key.
bool is_run_value(Hive hive, std::string_view key, std::string_view name) {
  return hive == Hive::current_user && key_lower(key) == kRunKey && text::unicode_lower(name) == kRunValue;
}

bool is_builds_key(Hive hive, std::string_view key) {
  return hive == Hive::current_user && key_lower(key) == kBuildsKey;
}

// The existing folder of a child key, found without regard to case.
std::optional<path> find_child(const path& dir, std::string_view name) {
  // The name as stored is the usual case; only another spelling needs the scan, which costs a
  // listing of the whole folder (a thousand install records make that count).
  if (path exact = dir / encode_name(name); fs::is_dir(exact)) return exact;
  auto entries = fs::list_dir(dir);
  if (!entries) return std::nullopt;
  std::string want = text::unicode_lower(name);
  for (const auto& e : *entries) {
    if (e.starts_with('.')) continue;
    // The folder's name is decoded before it is compared, since the wanted name is plain. The look
    // at the disk comes last, so it is spent only on a name that matches.
    if (text::unicode_lower(decode_name(e)) == want && fs::is_dir(dir / e)) return dir / e;
  }
  return std::nullopt;
}

// Walks down one part at a time, because each level may be stored in another case than the
// caller's. Nothing is created here; the first missing part ends the walk as not found.
SysResult<path> resolve(Hive hive, std::string_view key) {
  path dir = hive_root(hive);
  if (!fs::is_dir(dir)) return win_fail(kWinFileNotFound);
  for (const auto& part : key_parts(key)) {
    auto child = find_child(dir, part);
    if (!child) return win_fail(kWinFileNotFound);
    dir = *child;
  }
  return dir;
}

bool folder_writable(const path& dir) {
  if (!fs::check_fault(fs::Op::write, dir)) return false;
  // Adding, renaming or removing an entry needs both write and search permission on the folder.
  // The mode of the values file itself does not matter, since a write replaces that file instead
  // of changing it.
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// Values of a key as stored; a missing or unreadable values file reads as no values.
json::Value read_values(const path& dir) {
  auto bytes = fs::read_file(dir / kValuesFile, 16u << 20);
  if (!bytes) return json::Value::object();
  auto v = json::parse(*bytes);
  if (!v || !v->is_object()) return json::Value::object();
  return std::move(*v);
}

// The values that a write changes. A values file that is there but cannot be read fails the write:
// taken for none, the key's other values would go with it. A damaged one is still written over.
SysResult<json::Value> read_values_to_change(const path& dir) {
  auto bytes = fs::read_file(dir / kValuesFile, 16u << 20);
  if (!bytes) {
    // A key that has no values file yet starts from an empty object, so its first value can be
    // written.
    if (bytes.error().not_found()) return json::Value::object();
    return fs_fail(bytes.error());
  }
  auto v = json::parse(*bytes);
  if (!v || !v->is_object()) return json::Value::object();
  return std::move(*v);
}

// One replace of the values file (".values.json.tmp-{pid}-{n}" renamed over it).
SysStatus write_values(const path& dir, const json::Value& values) {
  if (auto r = fs::write_file_atomic(dir / kValuesFile, json::dump(values)); !r) return fs_fail(r.error());
  return {};
}

// The pointer leads into the given values and holds only while they are unchanged. stored_name
// receives the spelling in the file: if "Path" is stored and "PATH" is asked for, it becomes
// "Path", so that a caller can replace or erase that entry instead of missing it.
const json::Value* find_value(const json::Value& values, std::string_view name, std::string* stored_name = nullptr) {
  std::string want = text::unicode_lower(name);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (text::unicode_lower(it.key()) == want) {
      if (stored_name) *stored_name = it.key();
      return &it.value();
    }
  }
  return nullptr;
}

// ---- the autostart bridge ----------------------------------------------------------------------

// Desktop entry string escapes, then Exec quoting (quote, backquote, dollar and backslash escaped
// inside a quoted argument; "%" doubled).
std::string exec_quote(std::string_view program) {
  std::string out = "\"";
  for (char c : program) {
    // With these rules the path /opt/a$b% comes out as "/opt/a\$b%%", quotes included.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The second layer, put on after exec_quote: the \$ of a quoted path is written to the file as
// \\$. The reader takes the layers off in the opposite order, desktop_unescape first and
// exec_to_value after it.
std::string desktop_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

std::string desktop_unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it is.
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      switch (n) {
        case 's':
          out += ' ';
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '\\':
          out += '\\';
          break;
        default:
          // An unknown escape keeps its backslash. In an entry that has \$ with a single
          // backslash, exec_to_value can then still read it as an escaped dollar sign.
          out += '\\';
          out += n;
          break;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string percent_undouble(std::string_view s) { return text::replace_all(std::string(s), "%%", "%"); }

// The Run value text ("quoted path" and arguments) as an Exec line and back.
std::string value_to_exec(std::string_view value) {
  std::string_view v = value;
  std::string program;
  std::string_view rest;
  if (v.starts_with('"')) {
    // The program's path ends at the last quote: a folder name may hold quotes of its own, the
    // arguments after it never do.
    size_t close = v.rfind('"');
    // The opening quote is the only one, so all the text after it is the program and there are no
    // arguments.
    if (close == 0) {
      program = std::string(v.substr(1));
    } else {
      program = std::string(v.substr(1, close - 1));
      rest = v.substr(close + 1);
    }
  } else {
    // Without quotes the program ends at the first space. The rest keeps that space, so it can be
    // joined to the quoted program directly; with no space the whole text is the program.
    size_t sp = v.find(' ');
    program = std::string(v.substr(0, sp));
    if (sp != std::string_view::npos) rest = v.substr(sp);
  }
  // The arguments get only their percent signs doubled, not quoted anew: "/a b/hub" --x 5% becomes
  // "/a b/hub" --x 5%%.
  return exec_quote(program) + text::replace_all(std::string(rest), "%", "%%");
}

// The path always comes back in quotes, even if the Exec line had none: hub -q reads as "hub" -q.
// That way a path with spaces can be told from its arguments.
std::string exec_to_value(std::string_view exec) {
  std::string program;
  size_t i = 0;
  if (exec.starts_with('"')) {
    for (i = 1; i < exec.size(); ++i) {
      char c = exec[i];
      // The character after a backslash is taken as it stands, so an escaped quote does not end
      // the path.
      if (c == '\\' && i + 1 < exec.size()) {
        program += exec[++i];
        continue;
      }
      if (c == '"') {
        // Steps past the closing quote, so that i marks where the arguments begin. If the quote is
        // never closed, i ends at the end of the text and the arguments are empty.
        ++i;
        break;
      }
      program += c;
    }
  } else {
    size_t sp = exec.find(' ');
    program = std::string(exec.substr(0, sp));
    i = sp == std::string_view::npos ? exec.size() : sp;
  }
  return "\"" + percent_undouble(program) + "\"" + percent_undouble(exec.substr(i));
}

// What the entry's [Desktop Entry] group says, as far as we use it.
struct AutostartEntry {
  std::optional<std::string> exec;  // unescaped
  bool hidden = false;              // Hidden=true: the desktop's "removed"
  bool gnome_disabled = false;      // X-GNOME-Autostart-enabled=false: switched off in the desktop
};

// Just these spellings count. Any other, such as "True", matches neither function and leaves the
// entry's flags at their defaults.
bool key_file_true(std::string_view v) { return v == "true" || v == "1"; }
bool key_file_false(std::string_view v) { return v == "false" || v == "0"; }

AutostartEntry parse_autostart_entry(std::string_view bytes) {
  AutostartEntry e;
  bool in_entry = false;
  for (auto& raw : text::split(bytes, '\n', false)) {
    std::string_view line = text::trim(raw);
    if (line.starts_with('[')) {
      // A desktop file may have further groups with an Exec of their own; without this check,
      // their lines would overwrite the main one.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    if (!in_entry || eq == std::string_view::npos) continue;
    std::string_view key = text::trim(line.substr(0, eq));
    std::string_view value = text::trim(line.substr(eq + 1));
    // Of several Exec lines the last one counts, while the two flags stay set once a line has set
    // them.
    if (key == "Exec") e.exec = desktop_unescape(value);
    if (key == "Hidden" && key_file_true(value)) e.hidden = true;
    if (key == "X-GNOME-Autostart-enabled" && key_file_false(value)) e.gnome_disabled = true;
  }
  return e;
}

SysResult<std::string> read_run_value() {
  auto bytes = fs::read_file(autostart_entry_path(), 1u << 20);
  if (!bytes) return fs_fail(bytes.error());
  AutostartEntry e = parse_autostart_entry(*bytes);
  // An entry that is hidden or switched off reads just like a missing value, so a caller sees the
  // value only while the program is set to start.
  if (!e.exec || e.hidden || e.gnome_disabled) return win_fail(kWinFileNotFound);
  return exec_to_value(*e.exec);
}

SysStatus write_run_value(std::string_view value) {
  path file = autostart_entry_path();
  if (auto r = fs::create_directories(file.parent_path()); !r) return fs_fail(r.error());
  // A start-up entry that the user switched off in the desktop's settings stays off when it is
  // written again, as Windows keeps a disabled start-up entry disabled.
  AutostartEntry before;
  // This has to happen before the file is replaced below, as the old file is the only record of
  // the user's choice. If it cannot be read, the defaults apply and the entry is written as
  // enabled.
  if (auto bytes = fs::read_file(file, 1u << 20)) before = parse_autostart_entry(*bytes);
  // Both marks are carried over, so after writing over a switched-off entry read_run_value still
  // answers not found, although the write succeeded.
  std::string entry = "[Desktop Entry]\nType=Application\nName=Skarnel Hub\nComment=Keeps Kestrip up to date\nExec=" +
                      desktop_escape(value_to_exec(value)) + "\nIcon=skarnel-hub\nTerminal=false\n" +
                      "X-GNOME-Autostart-enabled=" + (before.gnome_disabled ? "false" : "true") + "\n" +
                      (before.hidden ? "Hidden=true\n" : "");
  if (auto r = fs::write_file_atomic(file, entry); !r) return fs_fail(r.error());
  return {};
}

// ---- the Unreal builds bridge ------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> read_unreal_builds() {
  std::vector<std::pair<std::string, std::string>> out;
  auto bytes = fs::read_file(unreal_install_ini_path(), 4u << 20);
  // A missing file reads as no builds. The callers that must tell a missing key from an empty one
  // ask open_key first.
  if (!bytes) return out;
  std::string_view all = *bytes;
  // A byte order mark would stick to the first line, and a section header there would not be
  // recognized.
  if (all.starts_with("\xEF\xBB\xBF")) all.remove_prefix(3);
  bool in_section = false;
  for (auto& raw : text::split(all, '\n', false)) {
    std::string_view line = text::trim(raw);
    if (line.empty() || line.starts_with(';') || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // Each header decides anew, so lines count only until the next section starts.
      in_section = text::iequals_ascii(line, "[Installations]");
      continue;
    }
    if (!in_section) continue;
    size_t eq = line.find('=');
    // The split is at the first equals sign, so a path may hold more of them. A line that starts
    // with one has no name and is skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(text::trim(line.substr(0, eq))), std::string(text::trim(line.substr(eq + 1))));
  }
  return out;
}

}  // namespace

path hive_root(Hive hive) {
  if (hive == Hive::local_machine) return platform::program_data() / "skarnel-hub" / "registry" / "HKEY_LOCAL_MACHINE";
  auto cfg = platform::config_home();
  // The path is empty when there is no configuration folder. create_key_held turns that into
  // access denied, so that nothing is made relative to the working folder.
  if (!cfg) return {};
  return *cfg / "skarnel-hub" / "registry" / "HKEY_CURRENT_USER";
}

path autostart_entry_path() {
  auto cfg = platform::config_home();
  return cfg ? *cfg / "autostart" / "skarnel-hub.desktop" : path{};
}

path unreal_install_ini_path() {
  auto cfg = platform::config_home();
  return cfg ? *cfg / "Epic" / "UnrealEngine" / "Install.ini" : path{};
}

namespace {

// create_key's work, with the store's writers held by the caller.
SysStatus create_key_held(Hive hive, std::string_view key) {
  if (is_builds_key(hive, key)) return win_fail(kWinAccessDenied);
  // All names are checked before the first folder is made, so a name that is too long does not
  // leave half of the path behind. The length is counted in bytes.
  auto parts = key_parts(key);
  for (const auto& p : parts)
    if (p.size() > kMaxKeyNameLength) return win_fail(kWinInvalidParameter);
  path dir = hive_root(hive);
  if (dir.empty()) return win_fail(kWinAccessDenied);
  if (auto r = fs::create_directories(dir); !r) return fs_fail(r.error());
  for (const auto& part : parts) {
    // A key that exists in another spelling is used as it is; only a part that is missing is
    // created with the caller's spelling.
    if (auto child = find_child(dir, part)) {
      dir = *child;
      continue;
    }
    path next = dir / encode_name(part);
    // Another process may create the same folder between the look and this call, as the lock does
    // not reach it. Finding it there already is therefore as good as having made it.
    if (auto r = fs::create_directory(next); !r && r.error().code != EEXIST) return fs_fail(r.error());
    dir = next;
  }
  // Checked for a key that was already there too, so a caller learns now, and not at the first
  // write, that its values cannot be changed.
  if (!folder_writable(dir)) return win_fail(kWinAccessDenied);
  if (hive == Hive::current_user && key_lower(key) == kRunKey) {
    if (auto r = fs::create_directories(autostart_entry_path().parent_path()); !r) return fs_fail(r.error());
  }
  return {};
}

// set_strings' work, with the store's writers held by the caller.
SysStatus set_strings_held(Hive hive, std::string_view key,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> named) {
  if (is_builds_key(hive, key)) return win_fail(kWinAccessDenied);
  // The key's folder must exist even when the only value is the bridged one, which is stored
  // elsewhere.
  path dir = HUB_TRY(resolve(hive, key));
  json::Value values;
  bool any_stored = false;
  for (const auto& [name, value] : named) {
    // The bridged value is written at once, while the others are gathered for one write at the
    // end. If a later step fails, the autostart entry has already changed.
    if (is_run_value(hive, key, name)) {
      HUB_TRY_VOID(write_run_value(value));
      continue;
    }
    // The values file is read when the first value that belongs in it turns up, so a call with
    // just the bridged value neither reads nor writes it.
    if (!any_stored) {
      if (!folder_writable(dir)) return win_fail(kWinAccessDenied);
      values = HUB_TRY(read_values_to_change(dir));
      any_stored = true;
    }
    std::string stored;
    // An existing value is replaced under its stored spelling; using the caller's would add a
    // second entry that differs only in case.
    if (find_value(values, name, &stored))
      values[stored] = std::string(value);
    else
      values[std::string(name)] = std::string(value);
  }
  if (!any_stored) return {};
  return write_values(dir, values);
}

}  // namespace

SysStatus create_key(Hive hive, std::string_view key) {
  auto writing = store_writes().lock();
  return create_key_held(hive, key);
}

SysStatus create_key_and_set_strings(Hive hive, std::string_view key,
                                     std::initializer_list<std::pair<std::string_view, std::string_view>> values,
                                     bool& made) {
  auto writing = store_writes().lock();
  // Tells the caller how far the call came: true together with an error means that the key is
  // there but its values were not all written. It is true as well for a key that existed before.
  made = false;
  HUB_TRY_VOID(create_key_held(hive, key));
  made = true;
  return set_strings_held(hive, key, values);
}

SysStatus open_key(Hive hive, std::string_view key) {
  if (is_builds_key(hive, key)) {
    // The builds key has no folder in the store; it exists exactly while the engine's file does.
    if (!fs::is_file(unreal_install_ini_path())) return win_fail(kWinFileNotFound);
    return {};
  }
  HUB_TRY_VOID(resolve(hive, key));
  return {};
}

SysResult<std::string> get_string(Hive hive, std::string_view key, std::string_view name) {
  if (is_run_value(hive, key, name)) return read_run_value();
  if (is_builds_key(hive, key)) {
    for (auto& [id, value] : read_unreal_builds())
      if (text::unicode_lower(id) == text::unicode_lower(name)) return value;
    return win_fail(kWinFileNotFound);
  }
  path dir = HUB_TRY(resolve(hive, key));
  json::Value values = read_values(dir);
  const json::Value* v = find_value(values, name);
  // A value in the file that is not a string counts as missing, in line with the listings below,
  // which leave it out.
  if (!v || !v->is_string()) return win_fail(kWinFileNotFound);
  return v->get<std::string>();
}

SysStatus set_string(Hive hive, std::string_view key, std::string_view name, std::string_view value) {
  return set_strings(hive, key, {{name, value}});
}

SysStatus set_strings(Hive hive, std::string_view key,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> named) {
  auto writing = store_writes().lock();
  return set_strings_held(hive, key, named);
}

SysStatus delete_value(Hive hive, std::string_view key, std::string_view name) {
  if (is_builds_key(hive, key)) return win_fail(kWinAccessDenied);
  auto writing = store_writes().lock();
  path dir = HUB_TRY(resolve(hive, key));
  // This removes the whole entry, including the mark that it was switched off, so the next write
  // of the value starts out enabled.
  if (is_run_value(hive, key, name)) {
    auto r = fs::remove_file(autostart_entry_path());
    if (!r) return fs_fail(r.error());
    return {};
  }
  json::Value values = HUB_TRY(read_values_to_change(dir));
  std::string stored;
  // A missing value is reported before the folder's permissions are looked at, so deleting it from
  // a read-only key gives not found and not access denied.
  if (!find_value(values, name, &stored)) return win_fail(kWinFileNotFound);
  if (!folder_writable(dir)) return win_fail(kWinAccessDenied);
  values.erase(stored);
  return write_values(dir, values);
}

SysStatus delete_tree(Hive hive, std::string_view key) {
  if (is_builds_key(hive, key)) return win_fail(kWinAccessDenied);
  // An empty path would name the hive itself; Windows refuses to delete a root key.
  if (key_parts(key).empty()) return win_fail(kWinAccessDenied);
  auto writing = store_writes().lock();
  path dir = HUB_TRY(resolve(hive, key));
  // Removing a folder changes the folder above it, so the parent is the one that must be writable.
  if (!folder_writable(dir.parent_path())) return win_fail(kWinAccessDenied);
  if (auto r = fs::remove_all(dir); !r) return fs_fail(r.error());
  return {};
}

// Tidies up below a key as well as it can: folders that cannot be read are passed over, and
// nothing is reported to the caller.
void sweep_subkeys(Hive hive, std::string_view key) {
  if (is_builds_key(hive, key)) return;
  // A key that is being created is an empty folder until its values are written. Holding the lock
  // keeps the sweep from removing it between those two steps when the writer is in this process.
  auto writing = store_writes().lock();
  auto dir = resolve(hive, key);
  if (!dir) return;
  auto entries = fs::list_dir(*dir);
  if (!entries) return;
  const std::string temporary = std::string(kValuesFile) + ".tmp-";
  for (const auto& e : *entries) {
    if (e.starts_with('.')) continue;
    const path sub = *dir / e;
    // Looks at the entry itself and not at what it points to, so a link to a folder is left alone.
    auto info = fs::lstat(sub);
    if (!info || !info->is_dir) continue;
    auto inside = fs::list_dir(sub);
    if (!inside) continue;
    // A whole record is one look; only a key with a temporary in it is looked at again.
    if (std::any_of(inside->begin(), inside->end(), [&](const std::string& n) { return n.starts_with(temporary); })) {
      fs::sweep_leftovers(sub, {temporary, '-', 2}, fs::LeftoverKind::file);
      // Listed again because the sweep may have removed the last file, which makes the folder one
      // that can go.
      inside = fs::list_dir(sub);
    }
    // Only a folder with nothing in it goes; the removal itself fails for any other.
    if (inside && inside->empty()) (void)fs::remove_empty_dir(sub);
  }
}

SysResult<std::vector<std::string>> subkey_names(Hive hive, std::string_view key) {
  if (is_builds_key(hive, key)) {
    // The builds key has values but no subkeys, so the answer is an empty list if the engine's
    // file is there and not found if it is not.
    HUB_TRY_VOID(open_key(hive, key));
    return std::vector<std::string>{};
  }
  path dir = HUB_TRY(resolve(hive, key));
  auto entries = fs::list_dir(dir);
  if (!entries) return fs_fail(entries.error());
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& e : *entries) {
    if (e.starts_with('.') || !fs::is_dir(dir / e)) continue;
    std::string n = decode_name(e);
    named.emplace_back(text::unicode_lower(n), n);
  }
  // Sorted by the lower-cased name and then by the name itself, so the order does not depend on
  // how the file system lists the folder.
  std::sort(named.begin(), named.end());
  std::vector<std::string> names;
  for (auto& [low, n] : named) names.push_back(std::move(n));
  return names;
}

SysResult<std::vector<std::string>> value_names(Hive hive, std::string_view key) {
  std::vector<std::string> names;
  if (is_builds_key(hive, key)) {
    HUB_TRY_VOID(open_key(hive, key));
    for (auto& [id, value] : read_unreal_builds()) names.push_back(id);
    return names;
  }
  path dir = HUB_TRY(resolve(hive, key));
  json::Value values = read_values(dir);
  for (auto it = values.begin(); it != values.end(); ++it)
    if (it.value().is_string()) names.push_back(it.key());
  // The bridged value is not in the values file, so it is added here, and only while it can be
  // read: a switched-off entry is not listed. Lower-cased, this spelling has to equal kRunValue,
  // or the listed name could not be read back with get_string.
  if (hive == Hive::current_user && key_lower(key) == kRunKey && read_run_value()) names.push_back("Skarnel Hub");
  return names;
}

SysResult<std::vector<std::pair<std::string, std::string>>> string_values(Hive hive, std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  if (is_builds_key(hive, key)) {
    HUB_TRY_VOID(open_key(hive, key));
    // A name given twice reads as its first line, as get_string reads it.
    std::vector<std::string> seen;
    for (auto& [id, value] : read_unreal_builds()) {
      std::string low = text::unicode_lower(id);
      if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
      seen.push_back(std::move(low));
      out.emplace_back(std::move(id), std::move(value));
    }
    return out;
  }
  path dir = HUB_TRY(resolve(hive, key));
  json::Value values = read_values(dir);
  for (auto it = values.begin(); it != values.end(); ++it)
    if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
  // As in value_names, the bridged value comes after the stored ones and is left out while its
  // entry is missing or switched off.
  if (hive == Hive::current_user && key_lower(key) == kRunKey)
    if (auto run = read_run_value()) out.emplace_back("Skarnel Hub", std::move(*run));
  return out;
}

// The pointer leads into this object's own list, so it must not outlive the object or a change to
// the list. Null means that no name matches.
const std::string* KeyValues::value(std::string_view value_name) const {
  const std::string want = text::unicode_lower(value_name);
  for (const auto& [name, data] : values)
    if (text::unicode_lower(name) == want) return &data;
  return nullptr;
}

// Gives in one pass what subkey_names and a read of each subkey would give together. It takes the
// values from the files alone, so when the Run key is among the subkeys its bridged value is not
// included.
SysResult<std::vector<KeyValues>> subkeys_with_values(Hive hive, std::string_view key) {
  if (is_builds_key(hive, key)) {
    HUB_TRY_VOID(open_key(hive, key));
    return std::vector<KeyValues>{};
  }
  path dir = HUB_TRY(resolve(hive, key));
  auto entries = fs::list_dir(dir);
  if (!entries) return fs_fail(entries.error());
  std::vector<std::pair<std::string, KeyValues>> named;
  for (const auto& e : *entries) {
    if (e.starts_with('.')) continue;
    // The values file answers both questions at once: a key with values is a folder. Only a key
    // without one needs its own look.
    auto bytes = fs::read_file(dir / e / kValuesFile, 16u << 20);
    // ENOTDIR shows that the entry is a plain file. After any other failure a folder still counts
    // as a key, so one whose values are missing or unreadable is listed with none.
    if (!bytes && (bytes.error().code == ENOTDIR || !fs::is_dir(dir / e))) continue;
    KeyValues k{decode_name(e), {}};
    if (bytes) {
      // The strings are moved out of the parsed tree, which is dropped right after. A file that
      // does not parse leaves the key in the list without values.
      if (auto v = json::parse(*bytes); v && v->is_object())
        for (auto it = v->begin(); it != v->end(); ++it)
          if (it.value().is_string()) k.values.emplace_back(it.key(), std::move(it.value().get_ref<std::string&>()));
    }
    // Taken before k is moved into the list, since the name goes with it.
    std::string low = text::unicode_lower(k.name);
    named.emplace_back(std::move(low), std::move(k));
  }
  // subkey_names' order: by the lower-cased name, then the name.
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  std::vector<KeyValues> out;
  out.reserve(named.size());
  for (auto& [low, k] : named) out.push_back(std::move(k));
  return out;
}

}  // namespace hub::platform::registry
