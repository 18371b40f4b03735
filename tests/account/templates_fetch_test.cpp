/*
 * Downloads one package of known bytes from a local backend into a part file and checks what the
 * file holds, which Range headers the store saw and which error came back. A test builds a Store,
 * shapes the store's answers with route() or control(), gets a link and passes it to fetch(),
 * which calls download_to_part with hooks for cancel, progress and a fresh link. The part file
 * carries the state between requests: its length decides where a resume starts. Because the
 * content follows from the position, a chunk written at a wrong offset shows up as a plain
 * mismatch.
 */
#include "account/templates_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/fs.h"
#include "support/backend.h"
#include "support/temp_root.h"

namespace hub::account {
namespace {

namespace fs = platform::fs;
using namespace std::chrono_literals;

constexpr std::uint64_t kSize = 1 << 20;

// The backend's synthetic body: byte i is i mod 251.
std::string synthetic(std::uint64_t from, std::uint64_t to) {
  // 251 divides no power of two, so the pattern does not line up with block sizes. The byte at
  // 4096 is 4096 mod 251 = 80, so a body that restarted from 0 and was appended there would differ
  // at once.
  std::string s;
  s.reserve(to - from);
  for (std::uint64_t i = from; i < to; ++i) s.push_back(static_cast<char>(i % 251));
  return s;
}

// Where a request's "bytes={n}-" resumes; 0 without a Range.
std::uint64_t resumed_at(const std::string& range) {
  if (range.empty()) return 0;
  // Drops the six characters "bytes=", and stoull stops at the dash: "bytes=300000-" gives 300000.
  return std::stoull(range.substr(6));
}

// The object store behind the template function, one package "pack" of kSize bytes.
struct Store {
  test::Sandbox box;
  test::Backend backend;
  // Members are initialised in the order they are declared: this needs backend before it, and part
  // needs box.
  context::BuildConfig config = backend.config();
  std::filesystem::path part = box.root() / "pack.zip.part";
  FetchSettings settings;
  // Atomic because the cancel tests set it from a second thread while the download polls it
  // through the canceled hook.
  std::atomic<bool> cancel{false};
  // Pairs of received and total bytes. There is no lock, so read it after fetch() has returned.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;

  explicit Store(json::Value extra = json::Value::object()) {
    config.template_host = "127.0.0.1";
    backend.put_size("pack.zip", kSize, "template-store");
    json::Value entry = {{"op", "template"}, {"id", "pack"}, {"name", "pack.zip"}, {"sha256", std::string(64, 'a')}};
    // Merged last, so a test can add to the entry or change what it announces, such as {"size",
    // 1000} for a package that really has 1048576 bytes.
    entry.update(extra);
    backend.control(entry);
    settings.ca_file = config.ca_file;
    // Short limits keep the stall and retry tests quick: a body stalled for 20 s is given up after
    // 1 s without data.
    settings.connect_limit = 2s;
    settings.read_limit = 1s;
    settings.retry_pause = 10ms;
  }
  DownloadLink link() {
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
    // and an empty link is returned instead of calling value() on an error.
    auto l = request_download_link(config, "pack", "token", 5s);
    EXPECT_TRUE(l) << l.error();
    return l.value_or(DownloadLink{});
  }
  // The hooks capture this, so the Store must outlive the download. relink asks the same function
  // for the same package as link() does.
  FetchHooks hooks() {
    FetchHooks h;
    h.canceled = [this] { return cancel.load(); };
    h.progress = [this](std::uint64_t received, std::uint64_t total) { events.emplace_back(received, total); };
    h.relink = [this] { return request_download_link(config, "pack", "token", 5s); };
    return h;
  }
  // The link is passed by reference because a download that had to relink leaves the new address
  // in it.
  Status fetch(DownloadLink& l) { return download_to_part(l, part, hooks(), settings); }
  // The store's GETs, with their Range headers ("" when none).
  std::vector<std::string> store_ranges() {
    std::vector<std::string> out;
    // The backend also logs the requests for links, so the target's prefix picks out the store's.
    for (const auto& r : backend.requests())
      if (r.target.starts_with("/store/")) out.push_back(r.header("Range").value_or(""));
    return out;
  }
  // Applies to whatever address the link names in the store. A route with "times": 1 shapes one
  // answer, after which the next route or the backend's ordinary answer takes over.
  void route(json::Value r) {
    r["path"] = "/store/*";
    backend.route(std::move(r));
  }
};

TEST(TemplateFetch, DownloadsThePackageAndReportsTheFirstChunkAndTheEnd) {
  Store s;
  auto link = s.link();
  auto r = s.fetch(link);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize));
  EXPECT_EQ(s.store_ranges(), std::vector<std::string>{""});
  // Guards front() and back() below: the first chunk and the end are separate reports.
  ASSERT_GE(s.events.size(), 2u);
  EXPECT_GT(s.events.front().first, 0u);
  EXPECT_EQ(s.events.back(), std::make_pair(kSize, kSize));
  // Nothing the client adds but the Range header.
  for (const auto& req : s.backend.requests()) {
    // Link requests carry headers of their own and are not meant here.
    if (!req.target.starts_with("/store/")) continue;
    EXPECT_EQ(req.header_names(), std::vector<std::string>{"Host"});
  }
}

TEST(TemplateFetch, ResumesFromTheBytesOnDisk) {
  Store s;
  test::write_text(s.part, synthetic(0, 300000));
  auto link = s.link();
  ASSERT_TRUE(s.fetch(link));
  EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize));
  EXPECT_EQ(s.store_ranges(), std::vector<std::string>{"bytes=300000-"});
}

TEST(TemplateFetch, ACutAtAnyPointContinuesWhereTheDiskEnds) {
  // The edges are a single byte received and a single byte missing: kSize - 1 leaves the resume
  // one byte to fetch.
  for (std::uint64_t cut : {std::uint64_t{1}, std::uint64_t{4096}, kSize / 2, kSize - 1}) {
    Store s;
    s.route({{"times", 1}, {"drop_after", cut}});
    auto link = s.link();
    auto r = s.fetch(link);
    ASSERT_TRUE(r) << cut << ": " << r.error();
    EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize)) << cut;
    // A reset may take bytes already sent with it: the resume starts where the disk ends, at most there.
    auto ranges = s.store_ranges();
    // Stops here if there was no second request, since ranges[1] is read below.
    ASSERT_EQ(ranges.size(), 2u) << cut;
    EXPECT_EQ(ranges[0], "") << cut;
    EXPECT_LE(resumed_at(ranges[1]), cut) << ranges[1];
  }
}

TEST(TemplateFetch, AStalledBodyIsBrokenOffAndContinued) {
  Store s;
  // After 100000 bytes the store stays silent for 20 s, far beyond the 1 s read limit. The
  // connection is not reset, so none of the sent bytes are lost and the resume offset can be
  // checked exactly, unlike after a cut.
  s.route({{"times", 1}, {"stall_after", 100000}, {"stall_ms", 20000}});
  auto link = s.link();
  ASSERT_TRUE(s.fetch(link));
  EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize));
  EXPECT_EQ(s.store_ranges(), (std::vector<std::string>{"", "bytes=100000-"}));
}

TEST(TemplateFetch, RangeAnswersThatDoNotFitStartAgainFromZero) {
  struct Case {
    const char* what;
    json::Value route;
  } cases[] = {
      {"Range ignored", {{"status", 200}}},
      {"206 at another byte", {{"status", 206}, {"headers", {{"Content-Range", "bytes 0-1048575/1048576"}}}}},
      {"206 without Content-Range", {{"status", 206}}},
      {"416", {{"status", 416}, {"body", ""}}},
  };
  for (auto& c : cases) {
    Store s;
    // If any of these bytes survived, the comparison with the synthetic body would fail, so
    // success proves the file was started over.
    test::write_text(s.part, std::string(1000, 'x'));  // not the package's bytes
    c.route["times"] = 1;
    s.route(c.route);
    auto link = s.link();
    auto r = s.fetch(link);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize)) << c.what;
    auto ranges = s.store_ranges();
    ASSERT_FALSE(ranges.empty()) << c.what;
    EXPECT_EQ(ranges.front(), "bytes=1000-") << c.what;
    // A 200 may already bring the whole body and need no second request. The empty 416 cannot, so
    // a request from zero must follow it.
    EXPECT_LE(ranges.size(), 2u) << c.what;
  }
}

// The table pins how strict the parser is for offset 1000. The lower-case unit, a space after it,
// the dash and the slash are required. Extra spaces and a plus sign are tolerated, and what
// follows the dash need not be a number, as "x/y" shows.
TEST(TemplateFetch, ContentRangeMustStartAtTheBytesOnDisk) {
  struct Case {
    const char* value;
    bool ok;
  } cases[] = {
      {"bytes 1000-1999/2000", true},
      {"  bytes 1000-1999/*  ", true},
      {"bytes +1000-x/y", true},
      {"bytes  1000 -1999/2000", true},
      {"bytes 999-1999/2000", false},
      {"Bytes 1000-1999/2000", false},
      {"bytes 1000-1999", false},
      {"bytes */2000", false},
      {"bytes -1000-1999/2000", false},
      {"bytes=1000-1999/2000", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(content_range_starts_at(c.value, 1000), c.ok) << c.value;
}

TEST(TemplateFetch, APartFileOfTheWholeSizeNeedsNoRequest) {
  Store s;
  test::write_text(s.part, synthetic(0, kSize));
  auto link = s.link();
  // Forgets the request that fetched the link, so that the log checked below holds just what the
  // download sent.
  s.backend.clear_requests();
  ASSERT_TRUE(s.fetch(link));
  EXPECT_TRUE(s.backend.requests().empty());
}

TEST(TemplateFetch, APartFileLongerThanAnnouncedIsDeletedWithoutARequest) {
  Store s;
  // Had the file been kept, the first request would have asked for "bytes=1048581-" (1048576 + 5).
  // Empty Range headers therefore prove it was gone before the first request.
  test::write_text(s.part, std::string(kSize + 5, 'x'));
  auto link = s.link();
  s.route({{"status", 500}, {"body", "down"}});  // every request fails from here on
  auto r = s.fetch(link);
  ASSERT_FALSE(r);
  // Six requests were made, all from 0: deleting the long file used none.
  EXPECT_EQ(s.store_ranges(), std::vector<std::string>(6, ""));
}

TEST(TemplateFetch, APartFileLongerThanAnnouncedThatCannotGoEndsTheDownload) {
  Store s;
  test::write_text(s.part, std::string(kSize + 5, 'x'));
  auto link = s.link();
  s.backend.clear_requests();
  int fault = fs::add_fault({.ops = static_cast<unsigned>(fs::Op::remove), .under = s.part, .error = EACCES});
  auto r = s.fetch(link);
  // Lifted before the assertions: a failing ASSERT leaves the test at once, and the fault would
  // stay set for the tests after it.
  fs::remove_fault(fault);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The unfinished download is larger than announced and could not be deleted (Permission denied (os error "
            "13))");
  EXPECT_TRUE(s.backend.requests().empty());
}

TEST(TemplateFetch, SixFailedRequestsEndTheDownloadAndKeepWhatArrived) {
  Store s;
  s.route({{"times", 1}, {"drop_after", 5000}});
  // Takes over once the one-shot route is used up. The broken first request counts too, so five of
  // these answers make up the six.
  s.route({{"status", 503}, {"body", "busy"}});
  auto link = s.link();
  auto r = s.fetch(link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download kept failing. What is downloaded so far is kept: try again to continue it.");
  EXPECT_EQ(s.store_ranges().size(), 6u);
  auto kept = test::read_text(s.part);
  EXPECT_LE(kept.size(), 5000u);
  EXPECT_EQ(kept, synthetic(0, kept.size()));
}

TEST(TemplateFetch, ARedirectIsNotFollowedAndCostsOneRequest) {
  Store s;
  s.route({{"times", 1}, {"status", 302}, {"headers", {{"Location", "https://127.0.0.1:9/elsewhere"}}}, {"body", ""}});
  auto link = s.link();
  ASSERT_TRUE(s.fetch(link));
  // The second request goes to the store again, not to the Location, and succeeds because the
  // redirect was a one-shot route.
  EXPECT_EQ(s.store_ranges().size(), 2u);
  EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize));
}

TEST(TemplateFetch, AnExpiredAddressIsReplacedAndTheDownloadContinues) {
  for (int status : {400, 403}) {
    // The address is good for one request. The first is cut at 200000 bytes, the second finds the
    // address used up and gets the status under test, and the third runs on a fresh link.
    Store s(json::Value{{"link_uses", 1}});
    s.backend.control({{"op", "store"}, {"expired_status", status}});
    s.route({{"times", 1}, {"drop_after", 200000}});
    auto link = s.link();
    // Copied because fetch() overwrites link.url.
    const std::string first = link.url;
    auto r = s.fetch(link);
    ASSERT_TRUE(r) << status << ": " << r.error();
    EXPECT_NE(link.url, first);
    EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize));
    auto ranges = s.store_ranges();
    ASSERT_EQ(ranges.size(), 3u) << status;
    EXPECT_EQ(ranges[0], "") << status;
    // The refused request added nothing to the file, so the one on the fresh link resumes at the
    // same byte.
    EXPECT_EQ(ranges[1], ranges[2]) << status;
    EXPECT_LE(resumed_at(ranges[1]), 200000u) << ranges[1];
  }
}

TEST(TemplateFetch, ARefusedFreshLinkEndsTheDownloadWithItsText) {
  Store s(json::Value{{"link_uses", 1}});
  s.route({{"times", 1}, {"drop_after", 1000}});
  auto link = s.link();
  // Set after link() has succeeded, so it is the relink hook that meets the 401. Its error text
  // must come through unchanged, prefix included.
  s.backend.route({{"path", "/functions/v1/skarnel-package"}, {"status", 401}, {"body", ""}});
  auto r = s.fetch(link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SIGN_IN:Your sign-in was not accepted. Sign in again to download this template.");
  auto kept = test::read_text(s.part);
  EXPECT_LE(kept.size(), 1000u);
  EXPECT_EQ(kept, synthetic(0, kept.size()));
}

TEST(TemplateFetch, ABodyLongerThanAnnouncedIsDeleted) {
  Store s(json::Value{{"size", 1000}});
  auto link = s.link();
  auto r = s.fetch(link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download is larger than announced; it was deleted.");
  // Other failures keep the part file for a later resume. Here the excess shows that it is not the
  // announced package, so nothing is kept.
  EXPECT_FALSE(fs::exists(s.part));
}

TEST(TemplateFetch, WithoutASizeTheBodyEndDecides) {
  Store s(json::Value{{"size", 0}});
  auto link = s.link();
  ASSERT_EQ(link.size, 0u);
  ASSERT_TRUE(s.fetch(link));
  EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize));
  // A size of 0 means unknown: progress passes it on as the total, and there is no length to check
  // the body against.
  EXPECT_EQ(s.events.back(), std::make_pair(kSize, std::uint64_t{0}));
}

TEST(TemplateFetch, ACancelKeepsEveryByteWrittenSoFar) {
  Store s;
  // Slowed down so that the thread can see 100000 bytes on disk and cancel before the package is
  // complete.
  s.backend.control({{"op", "store"}, {"rate", 400000}});
  auto link = s.link();
  // Watches the file itself, not the progress events, so the lower bound below rests on bytes that
  // were really written.
  std::thread canceller([&] {
    while (fs::lstat(s.part).value_or(fs::Info{}).size < 100000) std::this_thread::sleep_for(5ms);
    s.cancel = true;
  });
  auto r = s.fetch(link);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "canceled");
  auto kept = test::read_text(s.part);
  EXPECT_GE(kept.size(), 100000u);
  EXPECT_LT(kept.size(), kSize);
  EXPECT_EQ(kept, synthetic(0, kept.size()));
}

TEST(TemplateFetch, ACancelReachesAStalledRequest) {
  Store s;
  // Raised so that the read limit cannot end the stall first: the error must come from the cancel.
  s.settings.read_limit = 60s;
  s.route({{"stall_after", 1000}, {"stall_ms", 60000}});
  auto link = s.link();
  std::thread canceller([&] {
    while (!fs::exists(s.part)) std::this_thread::sleep_for(5ms);
    // The file may exist before its first bytes are in it. The pause lets the 1000 sent bytes
    // arrive, as the last check expects exactly those.
    std::this_thread::sleep_for(100ms);
    s.cancel = true;
  });
  auto r = s.fetch(link);  // would wait a minute for the stall without the cancel
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "canceled");
  EXPECT_EQ(test::read_text(s.part), synthetic(0, 1000));
}

// A symbolic link ends the download with a write error, whereas a hard link, tested below, is
// replaced by a new file.
TEST(TemplateFetch, APartFileThatIsALinkIsNotFollowed) {
  Store s;
  test::write_text(s.box.root() / "elsewhere", "keep me");
  std::filesystem::create_symlink(s.box.root() / "elsewhere", s.part);
  auto link = s.link();
  auto r = s.fetch(link);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not write the download (")) << r.error();
  EXPECT_EQ(test::read_text(s.box.root() / "elsewhere"), "keep me");
}

// Nor is a resume: a part file that shares its data with another name is started again.
TEST(TemplateFetch, AResumeIsNeverWrittenThroughAHardLinkAtThePartFile) {
  Store s;
  // A true beginning of the package, so its content gives no reason to start over. The second name
  // alone must cause the request without a Range.
  test::write_text(s.box.root() / "elsewhere", synthetic(0, 300000));
  std::filesystem::create_hard_link(s.box.root() / "elsewhere", s.part);
  auto link = s.link();
  auto r = s.fetch(link);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_text(s.box.root() / "elsewhere"), synthetic(0, 300000));
  EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize));
  EXPECT_EQ(s.store_ranges(), std::vector<std::string>{""});
}

// The part file is looked at once it is open, not only before the request: a hard link planted
// while the range request waits for its answer gets none of the package's bytes.
TEST(TemplateFetch, AHardLinkPlantedWhileTheRangeRequestWaitsIsNotAppendedTo) {
  Store s;
  s.settings.read_limit = 60s;  // the held answer is not a stalled one
  const auto elsewhere = s.box.root() / "elsewhere";
  test::write_text(elsewhere, "keep me");
  test::write_text(s.part, synthetic(0, 300000));
  s.route({{"times", 1}, {"hold", "range"}});
  auto link = s.link();
  // Runs in the background because the store holds its answer until released. If an ASSERT below
  // leaves early, the future's destructor waits for the download before s is destroyed.
  auto fetching = std::async(std::launch::async, [&] { return s.fetch(link); });
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (s.store_ranges().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(s.store_ranges(), std::vector<std::string>{"bytes=300000-"}) << "the range request within 30 s";
  // The swap has to fall between the arrival of the range request and the release. Earlier, the
  // check made before the request would catch it; later, the bytes could already be written.
  ASSERT_TRUE(fs::remove_file(s.part));
  std::filesystem::create_hard_link(elsewhere, s.part);
  s.backend.control({{"op", "release"}, {"hold", "range"}});
  ASSERT_EQ(fetching.wait_for(60s), std::future_status::ready) << "the download ended within 60 s";
  auto r = fetching.get();
  ASSERT_TRUE(r) << r.error();
  // The length of "keep me". A plain append would have added the remaining 748576 bytes.
  EXPECT_EQ(fs::stat(elsewhere)->size, 7u);
  EXPECT_TRUE(test::read_text(elsewhere) == "keep me") << "the other name kept its content";
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of a megabyte each.
  EXPECT_TRUE(test::read_text(s.part) == synthetic(0, kSize)) << "the package, whole";
  EXPECT_EQ(fs::lstat(s.part)->links, 1u);
  // The held answer was given up, and a second request fetched the package from byte 0.
  EXPECT_EQ(s.store_ranges(), (std::vector<std::string>{"bytes=300000-", ""}));
}

TEST(TemplateFetch, AWholeBodyIsNeverWrittenThroughAHardLinkAtThePartFile) {
  Store s;
  // Seven bytes under two names. Truncating the part file in place to take the whole body would
  // wipe "elsewhere" as well.
  test::write_text(s.box.root() / "elsewhere", "keep me");
  std::filesystem::create_hard_link(s.box.root() / "elsewhere", s.part);
  // The store ignores the range and sends the whole package.
  s.route({{"status", 200}, {"body_size", kSize}});
  auto link = s.link();
  auto r = s.fetch(link);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_text(s.box.root() / "elsewhere"), "keep me");
  EXPECT_EQ(test::read_text(s.part), synthetic(0, kSize));
}

}  // namespace
}  // namespace hub::account
