#include "account/templates_fetch.h"

#include <thread>

#include "common/job.h"
#include "common/text.h"
#include "installs/downloads.h"
#include "platform/fs.h"
#include "platform/net.h"

namespace hub::account {

namespace fs = platform::fs;
namespace net = platform::net;
using Clock = std::chrono::steady_clock;

namespace {

// What an answer's head decided about the pass.
enum class Next {
  no_answer,    // no head at all: pause, then the next pass
  body,         // the body goes into the part file
  again,        // drop the answer, next pass at once
  pause,        // a server error: pause, then the next pass
  relink,       // the address expired
  delete_part,  // the bytes on disk cannot be continued from
};

std::uint64_t part_length(const std::filesystem::path& part) {
  auto info = fs::lstat(part);
  return info && info->is_file ? info->size : 0;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// A pause that a cancel cuts short; the next pass then sees the flag.
void pause(std::chrono::milliseconds length, const FetchHooks& hooks) {
  const auto until = Clock::now() + length;
  while (Clock::now() < until && !(hooks.canceled && hooks.canceled())) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
  }
}

}  // namespace

bool content_range_starts_at(std::string_view value, std::uint64_t have) {
  value = text::trim(value);
  if (!value.starts_with("bytes ")) return false;
  value.remove_prefix(6);
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view range = value.substr(0, slash);
  range = text::trim(range.substr(0, range.find('-')));
  auto start = decimal(range);
  return start && *start == have;
}

Status download_to_part(DownloadLink& link, const std::filesystem::path& part, const FetchHooks& hooks,
                        const FetchSettings& settings) {
  auto canceled = [&] { return hooks.canceled && hooks.canceled(); };
  auto report = [&](std::uint64_t received) {
    if (hooks.progress) hooks.progress(received, link.size);
  };
  // Fixed for the whole call, also when a fresh link announces another size.
  const std::uint64_t limit = link.size ? link.size : kUnknownPackageLimit;
  int requests = 0;

  while (true) {
    if (canceled()) return fail("canceled");
    // A part file whose data has another name too (a hard link planted there) is not continued:
    // the bytes would go into that other file. Only its name goes, and the download starts again.
    if (auto info = fs::lstat(part); info && info->is_file && info->links > 1) {
      if (auto removed = fs::remove_file(part); !removed && !removed.error().not_found())
        return fail("Could not write the download (" + removed.error().text() + ")");
    }
    const std::uint64_t have = part_length(part);
    if (link.size != 0 && have == link.size) return {};
    if (have > limit) {
      // Found again by every pass without a request: a file that cannot go would loop for good.
      if (auto removed = fs::remove_file(part); !removed && !removed.error().not_found())
        return fail("The unfinished download is larger than announced and could not be deleted (" +
                    removed.error().text() + ")");
      continue;
    }
    if (++requests > kMaxPackageRequests)
      return fail("The download kept failing. What is downloaded so far is kept: try again to continue it.");

    net::Request request;
    request.url = link.url;
    if (have > 0) request.headers.push_back(net::range_from(have));
    request.limits.connect = settings.connect_limit;
    request.ca_file = settings.ca_file;
    request.buffer_size = kTransferBuffer;

    Next next = Next::no_answer;
    std::optional<installs::CountedFile> file;
    std::optional<std::string> fatal;
    bool oversized = false;
    auto received = [&] { return file ? file->received() : 0; };
    // The first piece of each body reports at once, then one report per interval at most.
    ProgressThrottle throttle(settings.progress_interval);
    // Reads are timed here: the client's own low-speed check averages over several seconds.
    Clock::time_point last_data = Clock::now();

    net::Handlers handlers;
    handlers.on_head = [&](const net::Response& head) {
      const long status = head.status;
      auto open = [&](fs::FileWriter::Mode mode, std::uint64_t from) {
        auto opened = fs::FileWriter::open(part, mode, fs::FileWriter::Links::refuse);
        auto info = opened ? opened->info() : SysResult<fs::Info>(std::unexpected(opened.error()));
        if (!info) {
          fatal = "Could not write the download (" + info.error().text() + ")";
          return false;
        }
        // Looked at again on the file as opened: a hard link planted while the request waited
        // would take the bytes. The answer is dropped and the next pass starts from byte 0.
        if (info->links > 1) {
          next = Next::delete_part;
          return false;
        }
        file.emplace(std::move(*opened), from, limit);
        next = Next::body;
        last_data = Clock::now();
        return true;
      };
      if (status == 200) return open(fs::FileWriter::Mode::replace, 0);
      if (status == 206) {
        const std::string* range = head.header("Content-Range");
        if (!range || !content_range_starts_at(*range, have)) {
          next = Next::delete_part;
          return false;
        }
        return open(fs::FileWriter::Mode::append_existing, have);
      }
      if (status == 400 || status == 403)
        next = Next::relink;
      else if (status == 416)
        next = Next::delete_part;
      else if (status < 400)
        next = Next::again;
      else
        next = Next::pause;
      return false;
    };
    handlers.on_body = [&](std::string_view chunk) {
      if (canceled()) {
        fatal = "canceled";
        return false;
      }
      last_data = Clock::now();
      switch (file->take(chunk)) {
        case installs::CountedFile::Taken::written:
          break;
        case installs::CountedFile::Taken::over_limit:
          oversized = true;
          fatal = "The download is larger than announced; it was deleted.";
          return false;
        case installs::CountedFile::Taken::write_failed:
          fatal = "Could not write the download (" + file->error().text() + "). Is the disk full?";
          return false;
      }
      if (throttle.due()) report(received());
      return true;
    };
    // Called also while nothing arrives: a stalled request still sees a cancel, and ends when it
    // stayed silent too long.
    handlers.on_progress = [&](const net::Progress&) {
      if (canceled()) {
        if (!fatal) fatal = "canceled";
        return false;
      }
      return Clock::now() - last_data < settings.read_limit;
    };

    auto answer = net::stream(request, handlers);
    if (file) {
      auto closed = file->close();
      if (!closed && !fatal) fatal = "Could not write the download (" + closed.error().text() + "). Is the disk full?";
    }
    if (fatal) {
      if (oversized) (void)fs::remove_file(part);
      return fail(*fatal);
    }

    switch (next) {
      case Next::no_answer:
      case Next::pause:
        pause(settings.retry_pause, hooks);
        break;
      case Next::again:
        break;
      case Next::delete_part:
        (void)fs::remove_file(part);
        break;
      case Next::relink:
        if (!hooks.relink) return fail("The download link expired.");
        link = HUB_TRY(hooks.relink());
        break;
      case Next::body:
        report(received());
        // A broken body, or one shorter than announced, continues from what reached the disk.
        if (answer && (link.size == 0 || received() == link.size)) return {};
        break;
    }
  }
}

}  // namespace hub::account
