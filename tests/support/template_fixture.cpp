#include "support/template_fixture.h"

#include <openssl/sha.h>

#include "common/text.h"

namespace hub::test {

std::vector<ZipEntry> template_entries(const TemplatePackage& p) {
  // Folder "Demo" puts "Demo/" before each name; an empty one places the entries at the archive
  // root and adds no folder entry.
  const std::string top = p.folder.empty() ? "" : p.folder + "/";
  std::vector<ZipEntry> e;
  if (!top.empty()) e.push_back({top, "", ZipEntry::Kind::folder});
  e.push_back({top + p.name + ".uproject",
               R"({"FileVersion":3,"EngineAssociation":")" + p.engine + R"(","Category":"","Description":""})"});
  // The Config folder is present even when there is no ini file to put in it.
  e.push_back({top + "Config/", "", ZipEntry::Kind::folder});
  if (!p.config.empty()) e.push_back({top + "Config/DefaultOrmandel.ini", p.config});
  e.push_back({top + "Content/Maps/Main.umap", std::string(4000, 'm'), ZipEntry::Kind::file, true});
  if (!p.plugin_version.empty()) {
    const std::string plugin = top + "Plugins/Kestrip/";
    e.push_back({plugin + "Kestrip.uplugin",
                 R"({"FileVersion":3,"VersionName":")" + p.plugin_version + R"(","FriendlyName":"Kestrip"})"});
    e.push_back({plugin + "Binaries/Linux/libKestrip.so", "shipped " + p.plugin_version});
    e.push_back({plugin + "Binaries/Win64/UnrealEditor-Kestrip.pdb", "symbols"});
    // With the entry above, the symbol extension occurs in both lower and upper case.
    e.push_back({plugin + "Binaries/Win64/Other.PDB", "symbols"});
  }
  return e;
}

std::string template_zip(const TemplatePackage& package) { return zip_data(template_entries(package)); }

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return text::hex(std::as_bytes(std::span(digest)));
}

}  // namespace hub::test
