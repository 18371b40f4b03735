/*
 * Runs download_capped and verify_download against a test backend and checks both the error text
 * and what is left on disk. The usual path is to publish an object or set a route, call the
 * function with the short limits from quick(), then compare the result and the destination file.
 * Routes and published objects stay in the backend, so table-driven tests reset them for each
 * case. The error texts are compared exactly, except where a case ends in "*" and only the start
 * counts.
 */
#include "installs/downloads.h"

#include <gtest/gtest.h>

#include <chrono>

#include "installs/signature.h"
#include "platform/fs.h"
#include "support/backend.h"
#include "support/minisign.h"
#include "support/temp_root.h"

namespace hub::installs {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;
// The error texts print the cap in whole MB, so a cap of 1048576 bytes reads "1 MB" while a
// refused size is given in bytes.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Ties the settings to one backend through its certificate file, and keeps the limits to a second
// or two so that the stalled cases end quickly. The backend must exist when this is called.
DownloadSettings quick(const test::Backend& b) {
  DownloadSettings s;
  s.ca_file = b.ca_file();
  s.connect_limit = 2s;
  s.low_speed_time = 1s;
  return s;
}

TEST(DownloadCapped, FetchesTheWholeBodyUpToAndIncludingTheCap) {
  test::Sandbox box;
  test::Backend backend;
  // Exactly as many bytes as the cap, 1048576 of 1048576, must pass. Together with the cases one
  // byte larger in the next test, this pins the limit as "more than the cap fails".
  backend.put_size("exact.zip", kMiB);
  backend.put("small.zip", "tiny build");
  auto s = quick(backend);
  ASSERT_TRUE(download_capped(backend.public_url("small.zip"), box.root() / "small.zip", kMiB, s));
  EXPECT_EQ(test::read_text(box.root() / "small.zip"), "tiny build");
  auto exact = download_capped(backend.public_url("exact.zip"), box.root() / "exact.zip", kMiB, s);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(fs::stat(box.root() / "exact.zip")->size, kMiB);
  auto seen = backend.requests();
  ASSERT_FALSE(seen.empty());
  // The last request is the one for exact.zip. Even an Accept or User-Agent header would fail this
  // check.
  for (const auto& name : seen.back().header_names()) EXPECT_TRUE(name == "Host") << name;  // no headers of ours
}

TEST(DownloadCapped, EveryFailureEndsWithItsTextAndWritesNoFile) {
  test::Sandbox box;
  test::Backend backend;
  const std::string path = "/storage/v1/object/public/plugin-releases/";
  struct Case {
    const char* what;
    // Null sets no route at all, so the backend knows no such object and answers 404.
    json::Value route;  // for the object "f.zip"
    std::string text;   // exact, or the start of the text when it ends in "*"
  };
  // The cap is enforced twice. An announced 1048577 bytes is refused although the body has only
  // 10, while a body without a length is stopped once the bytes read pass the cap. A short body
  // also ends in two ways: if the connection drops after 600 of 1000 bytes the text is
  // "truncated", but if it stays open and silent the low-speed limit ends it. The 204 and 206 rows
  // show that a 2xx status is not enough.
  const Case cases[] = {
      {"not found", json::Value(nullptr), "Download failed: unexpected status 404."},
      {"server error", {{"status", 500}, {"body", "oops"}}, "Download failed: unexpected status 500."},
      {"no content", {{"status", 204}, {"body", ""}}, "Download failed: unexpected status 204."},
      {"partial content", {{"status", 206}, {"body", "part"}}, "Download failed: unexpected status 206."},
      {"announced over the cap",
       {{"body_size", 10}, {"content_length", kMiB + 1}},
       "Refusing to download 1048577 bytes (over the 1 MB cap)."},
      {"unannounced over the cap",
       {{"body_size", kMiB + 1}, {"content_length", nullptr}},
       "Download exceeded the 1 MB cap."},
      {"shorter than announced",
       {{"body_size", 600}, {"content_length", 1000}, {"drop_after", 600}},
       "Download truncated (600 of 1000 bytes)."},
      {"cut after some of the body",
       {{"body_size", 1000}, {"drop_after", 300}},
       "Download truncated (300 of 1000 bytes)."},
      {"shorter than announced, then silent",
       {{"body_size", 600}, {"content_length", 1000}},
       "Download failed: Operation too slow*"},
      {"dropped before answering", {{"drop", "now"}}, "Download failed: *"},
      {"stalled in the body", {{"body_size", 100000}, {"stall_after", 1000}}, "Download failed: Operation too slow*"},
      {"stalled before answering", {{"delay_ms", 20000}, {"body", "late"}}, "Download failed: Operation too slow*"},
  };
  for (const auto& c : cases) {
    backend.control({{"op", "routes_clear"}});
    if (!c.route.is_null()) {
      // The cases are const and leave out the path they all share, so it is added to a copy.
      json::Value route = c.route;
      route["path"] = path + "f.zip";
      backend.route(route);
    }
    // A file left by an earlier case would make the check for no file at the end of the loop fail
    // for the wrong case.
    auto dest = box.root() / "f.zip";
    (void)fs::remove_file(dest);
    auto started = std::chrono::steady_clock::now();
    auto r = download_capped(backend.public_url("f.zip"), dest, kMiB, quick(backend));
    auto took = std::chrono::steady_clock::now() - started;
    // There is no error to read after a success, so the case is reported and skipped, and the
    // remaining ones still run.
    if (r) {
      ADD_FAILURE() << c.what << ": succeeded";
      continue;
    }
    if (c.text.ends_with("*"))
      EXPECT_TRUE(r.error().starts_with(c.text.substr(0, c.text.size() - 1))) << c.what << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.text) << c.what;
    EXPECT_FALSE(r.error().empty()) << c.what;
    EXPECT_FALSE(fs::exists(dest)) << c.what;
    // The bound is below the 20 second delay of the case stalled before answering, so it holds
    // only if the time limit ended the wait and not the late answer.
    EXPECT_LT(took, 15s) << c.what;
  }
}

// The HTTP layer reads a body up to its announced length and no further; what a server sends past
// it never reaches the file (and the signature check decides on what did).
TEST(DownloadCapped, KeepsNoMoreThanTheAnnouncedLength) {
  test::Sandbox box;
  test::Backend backend;
  // The mirror of the truncated case: 400 bytes too many are dropped and the download succeeds,
  // where 400 too few would fail it.
  backend.route(
      {{"path", "/storage/v1/object/public/plugin-releases/f.zip"}, {"body_size", 1000}, {"content_length", 600}});
  auto r = download_capped(backend.public_url("f.zip"), box.root() / "f.zip", kMiB, quick(backend));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::stat(box.root() / "f.zip")->size, 600u);
}

// A length the HTTP layer cannot read is no length: the whole body is read and the download
// decides on it. ("12a" once cut a 1,000-byte build to 12 bytes and reported success, which the
// signature check then blamed.)
TEST(DownloadCapped, AnUnreadableLengthCountsAsNone) {
  test::Sandbox box;
  test::Backend backend;
  // Reading only the leading digits would give 12, 1, -1 and 0 for the first four, so a full 1000
  // bytes shows the value was ignored. The last two hold the true size and show that an odd
  // spelling is not refused either.
  for (const char* length : {"12a", "1e3", "-1", "0x3e8", "1000 bytes", "+1000"}) {
    backend.control({{"op", "routes_clear"}});
    backend.route(
        {{"path", "/storage/v1/object/public/plugin-releases/f.zip"}, {"body_size", 1000}, {"content_length", length}});
    const auto dest = box.root() / "f.zip";
    (void)fs::remove_file(dest);
    auto r = download_capped(backend.public_url("f.zip"), dest, kMiB, quick(backend));
    ASSERT_TRUE(r) << length << ": " << r.error();
    EXPECT_EQ(fs::stat(dest)->size, 1000u) << length;
  }
  // Without a length, the cap still holds.
  backend.control({{"op", "routes_clear"}});
  // The expected text is "exceeded" and not "Refusing to download", since with no usable length
  // the excess shows only while the body is read.
  backend.route({{"path", "/storage/v1/object/public/plugin-releases/f.zip"},
                 {"body_size", kMiB + 1},
                 {"content_length", "12a"}});
  EXPECT_EQ(download_capped(backend.public_url("f.zip"), box.root() / "g.zip", kMiB, quick(backend)).error(),
            "Download exceeded the 1 MB cap.");
}

TEST(DownloadCapped, RefusedConnectionFailsAtOnce) {
  test::Sandbox box;
  std::string closed_port_url;
  {
    // The inner block ends the backend's life before the download starts; only its address is
    // kept.
    test::Backend gone;
    closed_port_url = gone.public_url("f.zip");
  }
  // Default settings are used because quick() needs a live backend.
  auto r = download_capped(closed_port_url, box.root() / "f.zip", kMiB, DownloadSettings{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Download failed: ")) << r.error();
  EXPECT_FALSE(fs::exists(box.root() / "f.zip"));
}

TEST(DownloadCapped, AWriteErrorIsTheSystemsText) {
  test::Sandbox box;
  test::Backend backend;
  backend.put("f.zip", "data");
  // The local write error is passed on as it is, without the "Download failed: " that network
  // errors carry.
  fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write), .under = box.root() / "f.zip", .error = ENOSPC});
  auto r = download_capped(backend.public_url("f.zip"), box.root() / "f.zip", kMiB, quick(backend));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
}

// The body goes to the disk piece by piece: a write that fails part-way, after earlier pieces
// reached the file, still ends with the system's text and leaves no file, also where an older file
// of that name stood before.
TEST(DownloadCapped, AWriteThatFailsPartWayLeavesNoFile) {
  test::Sandbox box;
  test::Backend backend;
  // Large enough to arrive in more than three pieces, which the fault below relies on. The cap is
  // raised to 16 MiB so that it plays no part.
  backend.put_size("f.zip", 8 * kMiB);
  const auto dest = box.root() / "f.zip";
  test::write_text(dest, "an older download");
  // Shared, because the fault holds its own copy of the lambda and the test reads the count
  // afterwards.
  auto writes = std::make_shared<int>(0);
  // The predicate counts each write it is asked about: 1, 2 and 3 pass, and the fourth is the
  // first to fail with ENOSPC.
  const int fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::write),
                                   .under = dest,
                                   .error = ENOSPC,
                                   .only_if = [writes](const fs::path&) { return ++*writes > 3; }});
  auto r = download_capped(backend.public_url("f.zip"), dest, 16 * kMiB, quick(backend));
  fs::remove_fault(fault);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
  EXPECT_GT(*writes, 3) << "pieces were written before the failure";
  EXPECT_FALSE(fs::exists(dest));
}

// A link planted where the download goes is not followed: the file it points to stays as it was.
TEST(DownloadCapped, ALinkAtTheDestinationIsNotFollowed) {
  test::Sandbox box;
  test::Backend backend;
  backend.put("f.zip", "data");
  const auto elsewhere = box.root() / "elsewhere.txt";
  test::write_text(elsewhere, "keep me");
  std::filesystem::create_symlink(elsewhere, box.root() / "f.zip");
  // A symbolic link makes the download fail, whereas the hard link in the next test is replaced
  // and the download succeeds.
  EXPECT_FALSE(download_capped(backend.public_url("f.zip"), box.root() / "f.zip", kMiB, quick(backend)));
  EXPECT_EQ(test::read_text(elsewhere), "keep me");
}

// A hard link planted where the download goes shares its data with a file outside: the download
// is a new file, and the outside file keeps what it held.
TEST(DownloadCapped, AHardLinkAtTheDestinationIsNotWrittenThrough) {
  test::Sandbox box;
  test::Backend backend;
  backend.put("f.zip", "the new build");
  const auto elsewhere = box.root() / "elsewhere.txt";
  test::write_text(elsewhere, "keep me");
  std::filesystem::create_hard_link(elsewhere, box.root() / "f.zip");
  auto r = download_capped(backend.public_url("f.zip"), box.root() / "f.zip", kMiB, quick(backend));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_text(box.root() / "f.zip"), "the new build");
  EXPECT_EQ(test::read_text(elsewhere), "keep me");
  // The count was 2 while both names shared the data. Back at 1, it shows that the destination
  // name now belongs to a different file.
  EXPECT_EQ(std::filesystem::hard_link_count(elsewhere), 1u);
}

TEST(VerifyDownload, ChecksTheSignaturePublishedBesideTheFileAndDeletesWhatFails) {
  test::Sandbox box;
  test::Backend backend;
  test::SigningKey key, other;
  const std::string name = "Kestrip_v1.0_UE5.4.zip";
  const std::string content = "zip bytes";
  auto file = box.root() / name;
  auto address = backend.public_url(name);

  // The signature is published under the file's own name plus ".minisig". verify_download is given
  // only the file's address and finds the signature from it.
  backend.put(name + ".minisig", key.sign(content, name));
  test::write_text(file, content);
  auto ok = verify_download(address, file, name, key.public_key(), quick(backend));
  ASSERT_TRUE(ok) << ok.error();
  // Success must leave the file in place, since failure deletes it.
  EXPECT_TRUE(fs::exists(file));

  struct Case {
    const char* what;
    std::optional<std::string> signature;  // none: not published
    std::string text;
  };
  // Each row breaks one thing. "tampered" signs the content plus "!" and leaves the file alone,
  // which is the same mismatch as a changed file. "misnamed" has the right key and the right
  // bytes, so only the name bound into the signature can reject it; without that check, one signed
  // build could pass under another's name. "oversized" is one byte past kSignatureCap.
  const Case cases[] = {
      {"missing", std::nullopt, "Could not verify " + name + ": its signature could not be downloaded (status 404)."},
      {"malformed", "not a signature", "Could not verify " + name + ": its signature is not a minisign signature."},
      {"foreign key", other.sign(content, name), "Could not verify " + name + ": it was signed with another key."},
      {"tampered", key.sign(content + "!", name),
       "Could not verify " + name + ": its signature does not match the file."},
      {"misnamed", key.sign(content, "Kestrip_v0.1_UE5.4.zip"),
       "Could not verify " + name + ": its signature was made for another file."},
      {"oversized", std::string(kSignatureCap + 1, 'x'),
       "Could not verify " + name + ": its signature could not be downloaded*"},
  };
  for (const auto& c : cases) {
    // The valid signature from the first part is still published, so the "missing" case has to
    // remove it to get its 404.
    if (c.signature)
      backend.put(name + ".minisig", *c.signature);
    else
      backend.remove(name + ".minisig");
    // Written anew each time, because the previous failed check deleted it.
    test::write_text(file, content);
    auto r = verify_download(address, file, name, key.public_key(), quick(backend));
    ASSERT_FALSE(r) << c.what;
    if (c.text.ends_with("*"))
      EXPECT_TRUE(r.error().starts_with(c.text.substr(0, c.text.size() - 1))) << r.error();
    else
      EXPECT_EQ(r.error(), c.text) << c.what;
    EXPECT_FALSE(fs::exists(file)) << c.what;
  }
}

}  // namespace
}  // namespace hub::installs
