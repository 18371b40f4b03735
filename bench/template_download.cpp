// A 1 GiB template package fetched from the loopback object store through a signed link and checked
// against its SHA-256 (download_to_part, then sha256_file_hex), against curl -o plus sha256sum of
// the same object; then the same download cut once at 50 %, and the bytes the resume fetched again.
// Prints the medians and their ratios.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "account/templates_fetch.h"
#include "account/templates_link.h"
#include "account/templates_package.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/spawn.h"
#include "support/backend.h"
#include "support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = hub::platform::fs;
namespace account = hub::account;

constexpr std::uint64_t kPackageBytes = 1ull << 30;
constexpr std::uint64_t kCut = kPackageBytes / 2;
// An odd count gives the median a real middle: three runs sort to indexes 0, 1 and 2, and median
// takes index 1.
constexpr int kRuns = 3;

// Takes the vector by value, so sorting leaves the caller's order alone. The vector must not be
// empty; an even count would give the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The SHA-256 of the backend's synthetic body (byte i is i mod 251).
std::string synthetic_sha256(std::uint64_t size) {
  // The block holds 251 * 4096 = 1028096 bytes, a whole number of 251-byte cycles, so hashing it
  // again and again continues the pattern without a jump at the seams.
  std::string block;
  for (int i = 0; i < 251 * 4096; ++i) block.push_back(static_cast<char>(i % 251));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::uint64_t done = 0; done < size;) {
    // The last update is shorter: 1 GiB is 1044 full blocks and then 409600 bytes.
    const std::uint64_t n = std::min<std::uint64_t>(block.size(), size - done);
    EVP_DigestUpdate(ctx, block.data(), n);
    done += n;
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  return hub::text::hex(std::as_bytes(std::span(digest, length)));
}

}  // namespace

int main() {
  hub::test::Sandbox box;
  hub::test::Backend backend;
  auto config = backend.config();
  config.template_host = "127.0.0.1";
  const std::string sha256 = synthetic_sha256(kPackageBytes);
  backend.put_size("big.zip", kPackageBytes, "template-store");
  backend.control({{"op", "template"}, {"id", "big"}, {"name", "big.zip"}, {"sha256", sha256}});
  auto fresh_link = [&] {
    auto link = account::request_download_link(config, "big", "token");
    if (!link) {
      std::fprintf(stderr, "no link: %s\n", link.error().c_str());
      std::exit(1);
    }
    return *link;
  };
  account::FetchSettings settings;
  settings.ca_file = config.ca_file;
  account::FetchHooks hooks;
  hooks.relink = [&]() -> hub::Result<account::DownloadLink> { return fresh_link(); };
  const auto part = box.root() / "big.zip.part";

  std::vector<double> ours, tools, cut_times;
  std::vector<double> refetched;
  for (int run = 0; run < kRuns; ++run) {
    (void)fs::remove_file(part);
    // The link is requested before the clock starts and the .part file is gone, so the timed part
    // is a full download plus the hash.
    auto link = fresh_link();
    auto t0 = Clock::now();
    auto fetched = account::download_to_part(link, part, hooks, settings);
    // After a failed download nothing is hashed; its error moves into sum, so the one check below
    // covers both steps.
    auto sum = fetched ? account::sha256_file_hex(part) : hub::Result<std::string>(hub::fail(fetched.error()));
    const double took = ms_since(t0);
    if (!sum || *sum != link.sha256) {
      std::fprintf(stderr, "our download failed: %s\n", sum ? "checksum differs" : sum.error().c_str());
      return 1;
    }
    ours.push_back(took);
    (void)fs::remove_file(part);

    const auto file = box.root() / "curl.zip";
    // curl gets a link of its own, also fetched outside the timed part.
    const std::string url = fresh_link().url;
    auto t1 = Clock::now();
    auto curl = hub::platform::run({"/usr/bin/curl", {"-sSf", "--cacert", config.ca_file, "-o", file.string(), url}});
    // sha256sum prints the digest first; its 64 hex digits are cut from the captured output and
    // compared below.
    auto check = hub::platform::run({"/usr/bin/sha256sum", {file.string()}}, hub::platform::Output::capture);
    const double tool_took = ms_since(t1);
    if (!curl || curl->code != 0 || !check || check->output.substr(0, 64) != sha256) {
      std::fprintf(stderr, "the tools failed\n");
      return 1;
    }
    tools.push_back(tool_took);
    (void)fs::remove_file(file);

    // Cut once halfway: the resume asks for the rest from the bytes on disk.
    backend.clear_requests();
    // The request log was emptied first, so the search for a Range header further down sees this
    // download's requests and not those of earlier runs.
    backend.route({{"path", "/store/*"}, {"times", 1}, {"drop_after", kCut}});
    link = fresh_link();
    auto t2 = Clock::now();
    fetched = account::download_to_part(link, part, hooks, settings);
    sum = fetched ? account::sha256_file_hex(part) : hub::Result<std::string>(hub::fail(fetched.error()));
    const double cut_took = ms_since(t2);
    if (!sum || *sum != sha256) {
      std::fprintf(stderr, "the cut download failed: %s\n", sum ? "checksum differs" : sum.error().c_str());
      return 1;
    }
    cut_times.push_back(cut_took);
    std::uint64_t resumed_at = 0;
    // A header such as "bytes=536870912-" loses its first six characters, and stoull stops at the
    // dash, giving 536870912. Without a Range header resumed_at stays 0 and the ratio below
    // becomes 1.5.
    for (const auto& r : backend.requests())
      if (auto range = r.header("Range")) resumed_at = std::stoull(range->substr(6));
    // The store sent kCut bytes before the cut and the rest from the resume point.
    const std::uint64_t sent = kCut + (kPackageBytes - resumed_at);
    // Resuming at exactly kCut gives 536870912 + 536870912 bytes, a ratio of 1.0; resuming 1 MiB
    // earlier would give 1025 / 1024, about 1.001.
    refetched.push_back(static_cast<double>(sent) / static_cast<double>(kPackageBytes));
    (void)fs::remove_file(part);
  }

  const double a = median(ours), b = median(tools), c = median(cut_times);
  std::printf("template package: %.0f MiB from the loopback store, %d runs each\n",
              static_cast<double>(kPackageBytes) / (1 << 20), kRuns);
  // The package is 1024 MiB and the medians are in milliseconds, so 2000 ms prints as 1024 / 2 =
  // 512 MiB/s.
  std::printf("download_to_part + sha256_file_hex:        median %.0f ms (%.0f MiB/s)\n", a,
              static_cast<double>(kPackageBytes) / (1 << 20) / (a / 1000));
  std::printf("curl -o + sha256sum:                       median %.0f ms (%.0f MiB/s)\n", b,
              static_cast<double>(kPackageBytes) / (1 << 20) / (b / 1000));
  std::printf("ratio ours / tools: %.2f\n", a / b);
  std::printf("cut at 50 %%, resumed: median %.0f ms; ratio to the uncut download: %.2f\n", c, c / a);
  std::printf("bytes sent by the store / package size after the cut: %.4f (1.0000: nothing fetched twice)\n",
              median(refetched));
  return 0;
}
