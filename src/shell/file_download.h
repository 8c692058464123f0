#pragma once
// One file fetched over HTTP into its partial file on disk: never held in memory, resumed from a
// kept partial file with a range request, capped in size, cancellable between pieces and
// reported as it grows. What the finished file must be (a model, a pinned digest) and where it
// goes then are the caller's business, and so are the words of every error.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "core/http.h"
#include "core/registries.h"

namespace qv {

struct FileDownload {
  std::string url;
  std::filesystem::path partial_path;
  /// More than this (announced or received) fails the download; none is checked by default.
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
  CancelFlag cancel{};
  /// Called with the bytes the partial file holds and the whole file's size when the server said
  /// it; on the first piece and then at least `progress_interval` apart. Optional.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress{};
  std::chrono::milliseconds progress_interval{401};
};

enum class DownloadProblem {
  cancelled,       // the cancel flag was set
  no_answer,       // no answer came (`detail`: the transport's text)
  bad_status,      // the answer was not 2xx (`detail`: "404 Not Found")
  broken_off,      // the body broke off (`detail`: the transport's text)
  wrong_range,     // a fresh request was answered with a part of the file that was not asked for
  cannot_open,     // the partial file could not be opened (`detail`: the system's text)
  cannot_write,    // nor written
  cannot_flush,    // nor flushed to the disk
  too_large,       // more than `max_bytes` (`received`: what was announced or had arrived)
  incomplete,      // fewer bytes than the server announced (`received`, `announced`)
};

/// Why a download did not finish. A cancelled download and one the network cut off keep their
/// partial file for the next attempt to resume; after any other problem the caller removes it.
struct FileDownloadFailure {
  DownloadProblem problem = DownloadProblem::no_answer;
  std::string detail{};
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced{};
  bool keeps_partial = false;
};

/// The file's size, or 0 when it is missing or cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);
/// Removes the file when it is there; a failure is not reported.
void remove_file_quietly(const std::filesystem::path& path);

/// Streams `download.url` into its partial file, going on from the bytes the file already holds
/// when there are any. None on success: the partial file then holds the whole body, flushed, and
/// is the caller's to check and rename.
std::optional<FileDownloadFailure> download_file(HttpClient& client, const FileDownload& download);

}  // namespace qv
