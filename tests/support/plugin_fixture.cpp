/*
 * Makes the signed builds, editors, projects and installed plugins that tests work on, and reads
 * folders back as maps. Published builds, put_plugin() and build_tree() draw on the same
 * plugin_build_entries(), so an installed folder read with tree() can be compared directly with
 * build_tree() of its version.
 */
#include "support/plugin_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/spawn.h"
#include "support/temp_root.h"

namespace hub::test {

namespace stdfs = std::filesystem;

std::string PluginReleases::build_name(const std::string& version, const std::string& ue) {
  return "Kestrip_v" + version + "_UE" + ue + ".zip";
}

std::string PluginReleases::publish(const std::string& version, const std::string& ue) {
  return publish(version, ue, plugin_build_entries(version));
}

// The zip is made once, so the signature covers exactly the bytes that are served. The name is
// signed along with them and has to be the one the file is published under.
std::string PluginReleases::publish(const std::string& version, const std::string& ue,
                                    const std::vector<ZipEntry>& entries) {
  const std::string name = build_name(version, ue);
  const std::string bytes = zip_data(entries);
  backend.put(name, bytes);
  backend.put(name + ".minisig", key.sign(bytes, name));
  return name;
}

context::BuildConfig PluginReleases::config() const {
  auto c = backend.config();
  c.public_key = key.public_key();
  return c;
}

stdfs::path fake_editor_program() { return stdfs::path(HUB_BINARY_DIR) / "tests" / "fake_editor"; }

stdfs::path add_editor(const stdfs::path& engine_root, const std::string& name) {
  auto dir = engine_root / "Engine" / "Binaries" / "Linux";
  stdfs::create_directories(dir);
  stdfs::copy_file(fake_editor_program(), dir / name, stdfs::copy_options::overwrite_existing);
  return dir / name;
}

// The association is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
stdfs::path make_project(const stdfs::path& folder, const std::string& name, const std::string& association) {
  auto file = folder / (name + ".uproject");
  write_text(file, R"({"FileVersion":3,"EngineAssociation":")" + association + R"(","Category":""})");
  return file;
}

// Entry names already start with "Kestrip/", so they are joined to the parent: the files land in
// plugin_folder only when that folder is itself called Kestrip.
void put_plugin(const stdfs::path& plugin_folder, const std::string& version) {
  for (const auto& e : plugin_build_entries(version)) {
    if (e.kind != ZipEntry::Kind::file) continue;
    write_text(plugin_folder.parent_path() / e.name, e.data);
  }
}

// A missing folder gives an empty map, and an error on the way ends the walk with what was read so
// far. Empty folders leave no trace in the result.
std::map<std::string, std::string> tree(const stdfs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out[stdfs::relative(it->path(), folder).string()] = read_text(it->path());
  }
  return out;
}

std::map<std::string, std::string> build_tree(const std::string& version) {
  std::map<std::string, std::string> out;
  // Cutting the leading "Kestrip/" makes the keys relative to the plugin folder, as in tree():
  // "Kestrip/Kestrip.uplugin" becomes "Kestrip.uplugin".
  for (const auto& e : plugin_build_entries(version))
    if (e.kind == ZipEntry::Kind::file) out[e.name.substr(std::string("Kestrip/").size())] = e.data;
  return out;
}

std::vector<std::string> entries_starting(const stdfs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(folder, ec)) {
    auto name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

// The wait matters: until it is reaped, an ended child is a zombie whose id still exists.
std::string ended_pid() {
  auto child = platform::spawn({"/bin/true", {}});
  EXPECT_TRUE(child);
  if (!child) return "";
  const std::string pid = std::to_string(child->pid());
  EXPECT_TRUE(child->wait());
  return pid;
}

}  // namespace hub::test
