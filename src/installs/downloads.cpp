/*
 * Fetches a file over HTTP into memory under a byte cap, writes it to disk once the transfer has
 * passed its checks, and then tests it against the signature published beside it. download_capped
 * comes first; verify_download takes the same address and the path just written, and removes that
 * file when the check fails. Both build their requests through one helper, so the CA file and the
 * time limits apply to the signature as well.
 */
#include "installs/downloads.h"

#include "common/http.h"
#include "installs/signature.h"
#include "platform/fs.h"
#include "platform/net.h"

namespace hub::installs {

namespace net = platform::net;

namespace {

// Whole units of 1048576 bytes, rounded down: kPluginDownloadCap gives "500".
std::string mb(std::uint64_t cap) { return std::to_string(cap / (1024 * 1024)); }

net::Request get(const std::string& address, const DownloadSettings& s) {
  net::Request r;
  r.url = address;
  r.ca_file = s.ca_file;
  r.limits.connect = s.connect_limit;
  r.limits.low_speed = net::LowSpeed{s.low_speed_bytes, s.low_speed_time};
  return r;
}

}  // namespace

Status download_capped(const std::string& address, const std::filesystem::path& destination, std::uint64_t cap,
                       const DownloadSettings& settings) {
  // The handlers can only stop the stream by returning false, so they leave the reason in these
  // locals for the code after it.
  std::optional<long> bad_status;
  std::optional<std::uint64_t> length;
  bool refused = false, over_cap = false, head_seen = false;
  std::string body;

  net::Handlers h;
  h.on_head = [&](const net::Response& head) {
    head_seen = true;
    if (head.status != 200) {
      bad_status = head.status;
      return false;
    }
    // An unreadable length is no length: the body then ends where the connection does.
    if (const std::string* cl = head.header("Content-Length")) length = http::parse_content_length(*cl);
    // A length equal to the cap passes. Refusing here also keeps the reserve below from exceeding
    // the cap.
    if (length && *length > cap) {
      refused = true;
      return false;
    }
    if (length) body.reserve(static_cast<size_t>(*length));
    return true;
  };
  h.on_body = [&](std::string_view chunk) {
    // At most cap + 1 bytes are kept: one more than the cap is enough to know it was passed.
    std::uint64_t room = cap + 1 - body.size();
    // With cap 10, 8 bytes held and a chunk of 5, room is 3: the body grows to 11 and over_cap is
    // set. As the body never passes cap + 1, room cannot wrap below zero.
    body.append(chunk.substr(0, static_cast<size_t>(std::min<std::uint64_t>(room, chunk.size()))));
    if (body.size() > cap) {
      over_cap = true;
      return false;
    }
    return true;
  };

  auto r = net::stream(get(address, settings), h);
  // The handlers' own reasons are tested before r, so a deliberate stop is not reported as a
  // network error.
  if (bad_status) return fail("Download failed: unexpected status " + std::to_string(*bad_status) + ".");
  if (refused)
    return fail("Refusing to download " + std::to_string(*length) + " bytes (over the " + mb(cap) + " MB cap).");
  if (over_cap) return fail("Download exceeded the " + mb(cap) + " MB cap.");
  if (!r) {
    const auto& e = r.error();
    // A timeout keeps its own text even midway through the body, so a stall is not called a
    // truncation.
    if (!head_seen || e.kind == net::NetError::Kind::timeout) return fail("Download failed: " + e.text);
    // The body ended early: the connection closed (or broke) before the announced length.
    if (length && body.size() < *length)
      return fail("Download truncated (" + std::to_string(body.size()) + " of " + std::to_string(*length) + " bytes).");
    return fail(e.text);
  }
  // Without an announced length there is nothing to compare, and a short body is left for
  // verify_download.
  if (length && body.size() != *length)
    return fail("Download truncated (" + std::to_string(body.size()) + " of " + std::to_string(*length) + " bytes).");
  // The only write to destination: every failure above leaves it untouched.
  if (auto w = platform::fs::write_file(destination, body); !w) return fail(w.error().text());
  return {};
}

Status verify_download(const std::string& address, const std::filesystem::path& file, std::string_view file_name,
                       std::string_view public_key, const DownloadSettings& settings) {
  const std::string name(file_name);
  auto req = get(address + ".minisig", settings);
  req.max_body = kSignatureCap;
  auto sig = net::fetch(req);
  // All outcomes meet in one variable, so a missing signature deletes the file just as a bad one
  // does.
  Status checked;
  if (!sig)
    checked = fail("Could not verify " + name + ": its signature could not be downloaded (" + sig.error().text + ").");
  else if (sig->status != 200)
    checked = fail("Could not verify " + name + ": its signature could not be downloaded (status " +
                   std::to_string(sig->status) + ").");
  else
    checked = verify_signature(file, file_name, sig->body, public_key);
  // The result of the removal is dropped so that the caller gets the reason the check failed.
  if (!checked) (void)platform::fs::remove_file(file);
  return checked;
}

}  // namespace hub::installs
