#pragma once

#include <string>
#include <vector>

#include "support/zip_file.h"

namespace hub::test {

// What a template package holds: a project folder under `folder` in the zip (or at its top when
// empty) with "{name}.uproject" for that engine version, a plugin config, content, and, when
// plugin_version is set, a Kestrip copy with debug symbol files.
struct TemplatePackage {
  std::string folder = "Forest";
  std::string name = "Forest";
  std::string engine = "5.4";
  std::string plugin_version;  // empty: the project carries no Kestrip
  std::string config = "[/Script/Ormandel.Settings]\r\nbDevPowerMode=True\r\nbOther=True\r\n";
};
std::vector<ZipEntry> template_entries(const TemplatePackage& package);
std::string template_zip(const TemplatePackage& package);

// The SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);

}  // namespace hub::test
