#include "account/templates_package.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "account/templates_fixups.h"
#include "common/text.h"
#include "installs/archive.h"
#include "platform/fs.h"

namespace hub::account {

namespace fs = platform::fs;

namespace {

constexpr const char* kUnpackFailed = "Unpacking failed. The zip may be damaged, or the disk is full.";
constexpr const char* kLinkInside = "The package contains a link; refusing it.";
constexpr const char* kOddEntry =
    "The package contains an entry that is not a plain file or folder, or one that would land outside its folder; "
    "refusing it.";

struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// An empty function is the default and means no cancel; calling it would throw
// std::bad_function_call, so it is tested first.
bool canceled_now(const CancelCheck& canceled) { return canceled && canceled(); }

}  // namespace

std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& folder) {
  auto r = fs::free_space(folder);
  if (!r) return std::nullopt;
  return *r;
}

std::string gb_text(std::uint64_t bytes) {
  char buf[64];
  // Divides by 2^30: 5905580032 bytes give "5.5 GB".
  std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / 1073741824.0);
  return buf;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& file, const CancelCheck& canceled) {
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is not available");
  if (canceled_now(canceled)) return fail("canceled");
  bool was_canceled = false;
  auto read = fs::read_file_while(file, 1u << 20, [&](std::string_view piece) {
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
    if (!canceled_now(canceled)) return true;
    was_canceled = true;
    return false;
  });
  if (!read) return fail(read.error().text());
  if (was_canceled) return fail("canceled");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return fail("SHA-256 is not available");
  return text::hex(std::as_bytes(std::span(digest, length)));
}

Status unpack_with_tar(const std::filesystem::path& zip, const std::filesystem::path& destination,
                       const CancelCheck& canceled, const UnpackSettings& settings) {
  auto r = installs::unpack_archive(zip, destination, {.canceled = canceled, .free_space = settings.free_space});
  if (r) return {};
  switch (r.error().fault) {
    case installs::ArchiveFault::link:
      return fail(kLinkInside);
    case installs::ArchiveFault::odd_entry:
      return fail(kOddEntry);
    case installs::ArchiveFault::no_space:
      return fail("This package unpacks to at least " + gb_text(r.error().unpacked) + ", but only " +
                  gb_text(r.error().free) + " is free. Free some space or pick another drive.");
    case installs::ArchiveFault::canceled:
      return fail("canceled");
    case installs::ArchiveFault::damaged:
      break;
  }
  return fail(kUnpackFailed);
}

Status collect_files_refusing_links(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files) {
  auto names = fs::list_dir(folder);
  if (!names) return fail(names.error().text());
  for (const auto& name : *names) {
    const auto entry = folder / name;
    // lstat describes the link itself; a stat that followed it would show the file or folder it
    // points to and hide the link.
    auto info = fs::lstat(entry);
    if (!info) continue;
    if (info->is_symlink) return fail(kLinkInside);
    if (info->is_dir) {
      HUB_TRY_VOID(collect_files_refusing_links(entry, files));
    } else if (info->is_file) {
      files.push_back(entry);
    } else {
      // Pipes, sockets and device nodes have no place in a project.
      return fail(kOddEntry);
    }
  }
  return {};
}

std::optional<ProjectFile> find_uproject(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> level{folder};
  // Depths 0 to 3: a/b/c/x.uproject is found, a/b/c/d/x.uproject is not. One level is searched
  // before the next, so a project nearer the top wins.
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<std::filesystem::path> below;
    for (const auto& dir : level) {
      auto names = fs::list_dir(dir);
      if (!names) continue;
      for (const auto& name : *names) {
        const auto entry = dir / name;
        auto info = fs::lstat(entry);
        if (!info) continue;
        const std::string ext = entry.extension().native();
        if (info->is_file && text::iequals_ascii(ext, ".uproject")) return ProjectFile{entry, dir};
        if (info->is_dir) below.push_back(entry);
      }
    }
    level = std::move(below);
  }
  return std::nullopt;
}

Status verify_package(const std::filesystem::path& package, const std::string& expected, PackageKind kind,
                      const CancelCheck& canceled) {
  if (expected.empty()) return {};
  // A cancel or a read error returns here, before the deletion, so the package stays on disk.
  auto actual = HUB_TRY(sha256_file_hex(package, canceled));
  // Compared as exact text, so expected must be in lower case like the digest.
  if (actual == expected) return {};
  if (kind == PackageKind::downloaded) {
    (void)fs::remove_file(package);
    return fail("The download did not match its checksum and was deleted. Try again.");
  }
  return fail("The local package " + text::path_text(package) +
              " does not match the checksum in the catalog, so it was not unpacked.");
}

Result<UnpackedProject> unpack_project(const std::filesystem::path& package,
                                       const std::filesystem::path& download_folder, const CancelCheck& canceled,
                                       const UnpackSettings& settings) {
  installs::sweep_work_folders(download_folder, "extract");
  installs::TempFolder work(HUB_TRY(installs::make_work_folder(download_folder, "extract")));
  HUB_TRY_VOID(unpack_with_tar(package, work.path(), canceled, settings));
  std::vector<std::filesystem::path> files;
  HUB_TRY_VOID(collect_files_refusing_links(work.path(), files));
  auto project = find_uproject(work.path());
  if (!project) return fail("This package has no Unreal project (.uproject) inside.");
  std::string name = project->file.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return fail("Bad project file name.");
  // Before the project has its name: a kill from here on never leaves it in place with them on.
  std::string config_note = switch_off_dev_settings(project->folder);
  return UnpackedProject{std::move(work), std::move(name), std::move(config_note), std::move(*project)};
}

Status place_project(UnpackedProject& unpacked, const std::filesystem::path& target) {
  if (fs::lstat(target)) {
    if (auto removed = fs::remove_empty_dir(target); !removed) {
      unpacked.work = {};
      return fail("Could not use " + text::path_text(target) + " (" + removed.error().text() + ")");
    }
  }
  if (auto moved = fs::rename_no_replace(unpacked.project.folder, target); !moved) {
    unpacked.work = {};
    return fail("Could not move the project into place (" + moved.error().text() + ")");
  }
  // The working folder itself may have become the project: it must not be deleted then.
  if (unpacked.project.folder == unpacked.work.path()) unpacked.work.release();
  unpacked.project = {target / unpacked.project_file_name, target};
  return {};
}

Result<UnpackedProject> unpack_and_place(const std::filesystem::path& package,
                                         const std::filesystem::path& download_folder,
                                         const std::filesystem::path& target, const CancelCheck& canceled,
                                         const UnpackSettings& settings) {
  UnpackedProject placed = HUB_TRY(unpack_project(package, download_folder, canceled, settings));
  HUB_TRY_VOID(place_project(placed, target));
  return placed;
}

}  // namespace hub::account
