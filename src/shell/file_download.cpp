/*
 * Streams one HTTP body to disk and picks up where an earlier attempt ended. download_file takes
 * the partial file's size as the offset and gives each request its own Transfer. There the
 * response head settles whether to append, begin afresh or refuse, each piece is then written and
 * counted, and a completed stream is flushed and measured against the announced length. The stream
 * handlers can only answer with a Flow, so they leave the reason for a stop in the Transfer, where
 * run picks it up.
 */
#include "shell/file_download.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "platform/file_access.h"

namespace qv {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The whole text must be digits: "12x" stops early, "" has nothing to read and a value beyond 64
// bits is out of range, and each gives no number. The "*" that stands for an unknown length is
// turned away the same way.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "bytes 100-999/1000": where the part begins and, when given, the whole file's length.
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> complete_length;
};

std::optional<ContentRange> parse_content_range(const std::string* header) {
  if (header == nullptr) return std::nullopt;
  std::string_view text = *header;
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = parse_number(text.substr(0, dash));
  if (!first) return std::nullopt;
  return ContentRange{*first, parse_number(text.substr(slash + 1))};
}

// The partial file counts as lost unless the caller says otherwise; only cancelled and network
// failures pass true.
FileDownloadFailure failure(DownloadProblem problem, std::string detail = {}, bool keeps_partial = false) {
  return FileDownloadFailure{.problem = problem, .detail = std::move(detail), .keeps_partial = keeps_partial};
}

// One request of a download and what came of it.
class Transfer {
 public:
  // Keeps a reference to the download, which must outlive the transfer.
  Transfer(const FileDownload& download, std::uint64_t offset) : download_(download), offset_(offset) {}

  // The server answered another part of the file than the one asked for.
  bool must_start_over() const { return start_over_; }

  std::optional<FileDownloadFailure> run(HttpClient& client) {
    HttpRequest request{.url = download_.url};
    // A fresh download sends no range, so an ordinary 200 answer with the whole file fits it.
    if (offset_ > 0) request.range = ByteRange{.first = offset_};
    StreamHandlers handlers;
    handlers.on_head = [this](const HttpResponse& head) { return on_head(head); };
    handlers.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
    const HttpOutcome outcome = client.stream(request, handlers);
    // A handler that stopped the stream has already recorded why. This comes before any look at
    // outcome.end, or the stop would be reported as whatever end the client gives it.
    if (failure_ || start_over_) {
      if (file_) file_->close();
      return failure_;
    }
    if (outcome.end == TransferEnd::cancelled) {
      if (file_) file_->close();
      return failure(DownloadProblem::cancelled, {}, true);
    }
    if (outcome.end != TransferEnd::complete) {
      if (file_) file_->close();
      // The network let us down, not the file: what arrived stays for the next attempt.
      return failure(outcome.response ? DownloadProblem::broken_off : DownloadProblem::no_answer, outcome.error, true);
    }
    return finish();
  }

 private:
  // Returned straight from a handler: it stores the reason for run and stops the stream in one
  // step.
  Flow fail_with(FileDownloadFailure problem) {
    failure_ = std::move(problem);
    return Flow::stop;
  }

  Flow too_large(std::uint64_t bytes) {
    FileDownloadFailure refused = failure(DownloadProblem::too_large);
    refused.received = bytes;
    return fail_with(std::move(refused));
  }

  // Settles received_ and total_ before the file is touched, so an error page never lands in the
  // partial file. With 400 bytes kept, a 206 for "bytes 400-999/1000" starts received_ at 400 and
  // total_ at 1000.
  Flow on_head(const HttpResponse& head) {
    if (!head.success()) return fail_with(failure(DownloadProblem::bad_status, head.status_text()));
    const auto length = head.content_length();
    if (head.status == 206) {
      const auto range = parse_content_range(head.header("Content-Range"));
      // Appending a part that begins elsewhere would leave a gap or an overlap in the file, so the
      // part must start exactly at the offset.
      if (!range || range->first != offset_) {
        start_over_ = true;
        return Flow::stop;
      }
      received_ = offset_;
      // The content length of a 206 covers only the part sent: 600 bytes after an offset of 400
      // make a total of 1000.
      total_ = range->complete_length ? range->complete_length
                                      : (length ? std::optional(*length + offset_) : std::nullopt);
    } else {
      // Any other success carries the file from its first byte, even when a range was asked for,
      // so the count restarts.
      received_ = 0;
      total_ = length;
    }
    if (total_ && *total_ > download_.max_bytes) return too_large(*total_);
    if (!open_partial_file()) return Flow::stop;
    if (is_cancelled(download_.cancel)) return fail_with(failure(DownloadProblem::cancelled, {}, true));
    return Flow::proceed;
  }

  // Needs received_ from on_head: it is above zero only when a 206 matched the offset, and only
  // then may the old bytes stay. On false the failure is already recorded.
  bool open_partial_file() {
    const bool appending = received_ > 0;
    if (!appending && offset_ > 0) remove_file_quietly(download_.partial_path);  // the server ignored the range
    auto opened = appending ? platform::DownloadFile::open_for_append(download_.partial_path)
                            : platform::DownloadFile::create_empty(download_.partial_path);
    if (!opened) {
      fail_with(failure(DownloadProblem::cannot_open, opened.error()));
      return false;
    }
    file_.emplace(std::move(*opened));
    // The first piece always reports.
    last_report_ = Clock::now() - download_.progress_interval - std::chrono::milliseconds(1);
    return true;
  }

  // A cancel is noticed here between pieces, so the kept file ends after a fully written one. The
  // cap itself is allowed: with max_bytes 1000 and 990 held, 10 more bytes pass and 11 are refused
  // with received 1001.
  Flow on_chunk(std::string_view chunk) {
    if (is_cancelled(download_.cancel)) return fail_with(failure(DownloadProblem::cancelled, {}, true));
    // Checked before writing: a server that keeps sending must not fill the disk.
    if (received_ + chunk.size() > download_.max_bytes) return too_large(received_ + chunk.size());
    if (auto written = file_->write_all(chunk); !written) {
      return fail_with(failure(DownloadProblem::cannot_write, written.error()));
    }
    // Counted only after the write succeeded, so progress never runs ahead of the file.
    received_ += chunk.size();
    const auto now = Clock::now();
    if (download_.on_progress && now - last_report_ >= download_.progress_interval) {
      download_.on_progress(received_, total_);
      last_report_ = now;
    }
    return Flow::proceed;
  }

  // Reached only when the stream ended as complete. Without an open file no head was ever
  // accepted, which counts as no answer.
  std::optional<FileDownloadFailure> finish() {
    if (!file_) return failure(DownloadProblem::no_answer, "the server sent no answer", true);
    if (auto synced = file_->sync(); !synced) {
      file_->close();
      return failure(DownloadProblem::cannot_flush, synced.error());
    }
    file_->close();
    // Without an announced length there is nothing to compare; with one, a longer body fails just
    // as a shorter one does.
    if (total_ && received_ != *total_) {
      FileDownloadFailure short_body = failure(DownloadProblem::incomplete);
      short_body.received = received_;
      short_body.announced = total_;
      return short_body;
    }
    // Sent whatever the interval, since the last pieces may have gone unreported. The size is now
    // known, so it also serves as the total.
    if (download_.on_progress) download_.on_progress(received_, received_);
    return std::nullopt;
  }

  const FileDownload& download_;
  std::uint64_t offset_;
  // Empty until on_head has accepted the answer and opened the file.
  std::optional<platform::DownloadFile> file_;
  // Bytes in the partial file, including those kept from an earlier attempt.
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  Clock::time_point last_report_{};
  std::optional<FileDownloadFailure> failure_;
  bool start_over_ = false;
};

}  // namespace

// The size returned along with an error is the largest possible number, so it must be swapped for
// 0 before anyone takes it as an offset.
std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Removing a link takes away the link itself and leaves its target alone; download_file relies on
// that.
void remove_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::optional<FileDownloadFailure> download_file(HttpClient& client, const FileDownload& download) {
  // A link in the partial file's place says nothing about what was downloaded; its target's size
  // must not become the offset to resume from.
  std::error_code error;
  if (fs::is_symlink(download.partial_path, error)) remove_file_quietly(download.partial_path);
  std::uint64_t offset = file_size_or_zero(download.partial_path);
  // A kept partial file already larger than the cap can only be from another file.
  if (offset > download.max_bytes) {
    remove_file_quietly(download.partial_path);
    offset = 0;
  }
  // Runs twice at most: a second round happens only after a non-zero offset, and it starts from 0.
  for (;;) {
    Transfer transfer(download, offset);
    auto failed = transfer.run(client);
    if (!transfer.must_start_over()) return failed;
    if (offset == 0) return failure(DownloadProblem::wrong_range);
    // An answer for another part of the file than the partial file ends with cannot be appended.
    remove_file_quietly(download.partial_path);
    offset = 0;
  }
}

}  // namespace qv
