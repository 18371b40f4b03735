#include "installs/downloads.h"

#include "common/http.h"
#include "context/config.h"
#include "installs/releases.h"
#include "installs/signature.h"
#include "platform/net.h"

namespace hub::installs {

namespace fs = platform::fs;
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

std::string truncated(std::uint64_t got, std::uint64_t length) {
  return "Download truncated (" + std::to_string(got) + " of " + std::to_string(length) + " bytes).";
}

// The body as it streamed in, and every way it can have ended.
struct Transfer {
  std::optional<long> bad_status;
  std::optional<std::uint64_t> length;
  bool refused = false, over_cap = false, head_seen = false;
  std::optional<CountedFile> file;
  std::optional<OsError> write_error;

  std::uint64_t received() const { return file ? file->received() : 0; }
};

Status streamed_outcome(const Transfer& t, const net::NetResult<net::Response>& answer, std::uint64_t cap) {
  if (t.bad_status) return fail("Download failed: unexpected status " + std::to_string(*t.bad_status) + ".");
  if (t.refused)
    return fail("Refusing to download " + std::to_string(*t.length) + " bytes (over the " + mb(cap) + " MB cap).");
  if (t.over_cap) return fail("Download exceeded the " + mb(cap) + " MB cap.");
  if (t.write_error) return fail(t.write_error->text());
  if (!answer) {
    const auto& e = answer.error();
    if (!t.head_seen || e.kind == net::NetError::Kind::timeout) return fail("Download failed: " + e.text);
    // The body ended early: the connection closed (or broke) before the announced length.
    if (t.length && t.received() < *t.length) return fail(truncated(t.received(), *t.length));
    return fail(e.text);
  }
  if (t.length && t.received() != *t.length) return fail(truncated(t.received(), *t.length));
  return {};
}

}  // namespace

CountedFile::Taken CountedFile::take(std::string_view piece) {
  m_received += piece.size();
  if (m_received > m_limit) return Taken::over_limit;
  if (auto written = m_file.write(piece); !written) {
    m_error = written.error();
    return Taken::write_failed;
  }
  return Taken::written;
}

Status download_capped(const std::string& address, const std::filesystem::path& destination, std::uint64_t cap,
                       const DownloadSettings& settings) {
  Transfer t;
  net::Handlers h;
  h.on_head = [&](const net::Response& head) {
    t.head_seen = true;
    if (head.status != 200) {
      t.bad_status = head.status;
      return false;
    }
    // An unreadable length is no length: the body then ends where the connection does.
    if (const std::string* cl = head.header("Content-Length")) t.length = http::parse_content_length(*cl);
    if (t.length && *t.length > cap) {
      t.refused = true;
      return false;
    }
    // The file is made new: a symbolic link planted at the destination is refused, and a hard link
    // there loses only its name, never the data of the file it shares.
    auto opened = fs::FileWriter::open(destination, fs::FileWriter::Mode::replace, fs::FileWriter::Links::refuse);
    if (!opened) {
      t.write_error = opened.error();
      return false;
    }
    t.file.emplace(std::move(*opened), 0, cap);
    return true;
  };
  h.on_body = [&](std::string_view chunk) {
    switch (t.file->take(chunk)) {
      case CountedFile::Taken::written:
        return true;
      case CountedFile::Taken::over_limit:
        t.over_cap = true;
        return false;
      case CountedFile::Taken::write_failed:
        t.write_error = t.file->error();
        return false;
    }
    return false;
  };

  auto request = get(address, settings);
  request.buffer_size = kDownloadPiece;
  auto answer = net::stream(request, h);
  if (t.file) {
    if (auto closed = t.file->close(); !closed && !t.write_error) t.write_error = closed.error();
  }
  Status outcome = streamed_outcome(t, answer, cap);
  if (!outcome && t.file) (void)fs::remove_file(destination);
  return outcome;
}

Status verify_download(const std::string& address, const std::filesystem::path& file, std::string_view file_name,
                       std::string_view public_key, const DownloadSettings& settings) {
  const std::string name(file_name);
  auto req = get(signature_name(address), settings);
  req.max_body = kSignatureCap;
  auto sig = net::fetch(req);
  Status checked;
  if (!sig)
    checked = fail("Could not verify " + name + ": its signature could not be downloaded (" + sig.error().text + ").");
  else if (sig->status != 200)
    checked = fail("Could not verify " + name + ": its signature could not be downloaded (status " +
                   std::to_string(sig->status) + ").");
  else
    checked = verify_signature(file, file_name, sig->body, public_key);
  if (!checked) (void)fs::remove_file(file);
  return checked;
}

Status fetch_verified(const context::BuildConfig& config, const std::string& address, std::string_view file_name,
                      const std::filesystem::path& destination, std::uint64_t cap, DownloadSettings settings) {
  settings.ca_file = config.ca_file;
  HUB_TRY_VOID(download_capped(address, destination, cap, settings));
  return verify_download(address, destination, file_name, config.public_key, settings);
}

Result<FetchedRelease> fetch_release(const context::BuildConfig& config, std::string_view file_name,
                                     std::string_view temp_prefix, std::string_view local_name, std::uint64_t cap,
                                     const DownloadSettings& settings) {
  sweep_temp_folders(temp_prefix);
  FetchedRelease fetched{TempFolder(HUB_TRY(make_temp_folder(temp_prefix))), {}};
  fetched.file = fetched.folder.path() / std::string(local_name);
  HUB_TRY_VOID(fetch_verified(config, public_download_url(config, file_name), file_name, fetched.file, cap, settings));
  return fetched;
}

}  // namespace hub::installs
