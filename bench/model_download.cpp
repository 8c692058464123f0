// Compares the model download with curl fetching the same file from the same server on
// 127.0.0.1 (Python's http.server, which streams a file far faster than the disk takes it), and
// prints both throughputs and their ratio.
//
//   build/bench/bench_model_download [megabytes, default 512] [rounds, default 3]
//
// Both write the file into a folder under the build tree. The model download flushes its file to
// the disk before it renames it into place, as it always does; so the fair comparison is curl
// followed by the same flush of its file, and curl alone is shown beside it. The best round of
// each counts.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/app_handle.h"
#include "media/model_download.h"
#include "platform/file_access.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Repeats one 1 MiB block and cuts the last write to what is left. For 512,000,000 bytes that is
// 488 full blocks and a final 294,912 bytes. The stream closes on return, before the server is
// started on the folder.
void write_pattern_file(const fs::path& path, std::uint64_t bytes) {
  std::string block(1 << 20, '\0');
  // `i * 131` alone repeats every 256 bytes; adding `i / 4099` shifts the values by one every 4099
  // bytes, which breaks up that short cycle.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < bytes; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - written)));
  }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Deletes the previous round's file before the clock starts, so the size check can only see a file
// this round produced. In the first round there is nothing to remove, which `remove` accepts.
double time_model_download(const std::string& url, const fs::path& folder, std::uint64_t size) {
  fs::remove(folder / "model.bin");
  // The local server speaks plain HTTP on the loopback address, which `allow_loopback_http`
  // permits for this job.
  qv::ModelDownloadJob job{.app = qv::AppHandle(nullptr),
                           .model_id = "bench",
                           .url = url,
                           .partial_path = folder / "model.bin.part",
                           .model_path = folder / "model.bin",
                           .label = "Bench",
                           .cancel = qv::make_cancel_flag(),
                           .min_bytes = 1,
                           .trust = {.allow_loopback_http = true}};
  const auto started = Clock::now();
  auto failure = qv::download_model_file(job);
  // Read before the checks, so that they add nothing to the measured time.
  const double elapsed = seconds_since(started);
  if (failure) throw std::runtime_error("model download failed: " + failure->text);
  if (fs::file_size(folder / "model.bin") != size) throw std::runtime_error("model download has the wrong size");
  return elapsed;
}

struct CurlTimes {
  // Both times count from the same start, so `fetch_and_flush` includes `fetch`.
  double fetch = 0;
  double fetch_and_flush = 0;
};

CurlTimes time_curl(const std::string& url, const fs::path& folder, std::uint64_t size) {
  const fs::path out = folder / "curl.bin";
  fs::remove(out);
  const auto started = Clock::now();
  // The time includes starting the curl process. `--fail` turns an HTTP error status into a
  // failing exit, and `--show-error` keeps the message for `stderr_text` although `--silent` is
  // set.
  auto run = qv::platform::run_to_end(
      {.program = "curl", .args = {"--silent", "--show-error", "--fail", "--output", out.string(), url}});
  CurlTimes times{.fetch = seconds_since(started)};
  if (!run || !run->status.success()) throw std::runtime_error("curl failed: " + (run ? run->stderr_text : run.error()));
  // curl has exited by now, so its file is opened again here to flush it; the opening counts
  // towards the flushed time.
  auto file = qv::platform::DownloadFile::open_for_append(out);
  if (!file || !file->sync()) throw std::runtime_error("could not flush curl's file");
  times.fetch_and_flush = seconds_since(started);
  if (fs::file_size(out) != size) throw std::runtime_error("curl has the wrong size");
  return times;
}

// Python's own file server on a port the system picks; it prints the port on its first line.
struct FileServer {
  qv::platform::ChildProcess process;
  std::string base_url;
};

// Returns only once the server has announced its port, so the caller can build URLs from
// `base_url` at once.
FileServer start_file_server(const fs::path& folder) {
  std::mutex lock;
  std::condition_variable announced;
  std::string port;
  // Port 0 lets the system pick a free port. Without `-u`, Python would buffer its output to a
  // pipe and the port line could stay unseen until the wait times out.
  auto process = qv::platform::ChildProcess::spawn(
      {.program = "python3",
       .args = {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.string(), "0"},
       .on_stdout_line =
           [&](std::string_view line) {
             const auto at = line.find(" port ");
             if (at == std::string_view::npos) return;
             std::lock_guard guard(lock);
             // " port " is six characters long, so the number starts at `at + 6` and runs to the
             // next space: "port 43817 (" gives "43817".
             port = std::string(line.substr(at + 6, line.find(' ', at + 6) - at - 6));
             announced.notify_all();
           }});
  if (!process) throw std::runtime_error(process.error());
  std::unique_lock guard(lock);
  // The predicate covers a port announced before the wait begins, as well as spurious wakeups.
  if (!announced.wait_for(guard, std::chrono::seconds(30), [&] { return !port.empty(); })) {
    throw std::runtime_error("python3 -m http.server did not start");
  }
  return FileServer{std::move(*process), "http://127.0.0.1:" + port + "/"};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 512;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    // Decimal megabytes, matching the division by 1e6 in `rate`.
    const std::uint64_t size = megabytes * 1'000'000;

    const fs::path work = fs::path(QUORVANE_BINARY_DIR) / "bench-work" / "model_download";
    // Also clears what an earlier run left behind when it ended with an exception.
    fs::remove_all(work);
    // The served original has its own subfolder because the download writes a `model.bin` into
    // `work` itself.
    fs::create_directories(work / "served");
    write_pattern_file(work / "served" / "model.bin", size);
    FileServer server = start_file_server(work / "served");
    const std::string url = server.base_url + "model.bin";

    // Starting values far above a real round's time, so the first round replaces them.
    double best_download = 1e9;
    CurlTimes best_curl{1e9, 1e9};
    for (int round = 0; round < rounds; ++round) {
      best_download = std::min(best_download, time_model_download(url, work, size));
      const CurlTimes curl = time_curl(url, work, size);
      // The two minima are taken separately and may come from different rounds.
      best_curl.fetch = std::min(best_curl.fetch, curl.fetch);
      best_curl.fetch_and_flush = std::min(best_curl.fetch_and_flush, curl.fetch_and_flush);
    }
    const auto rate = [&](double seconds) { return static_cast<double>(size) / seconds / 1e6; };
    std::printf("file: %llu MB from %s, best of %d rounds\n", static_cast<unsigned long long>(megabytes), url.c_str(),
                rounds);
    std::printf("model download (flushed):  %7.3f s %6.0f MB/s\n", best_download, rate(best_download));
    std::printf("curl, then the same flush: %7.3f s %6.0f MB/s\n", best_curl.fetch_and_flush,
                rate(best_curl.fetch_and_flush));
    std::printf("curl alone (not flushed):  %7.3f s %6.0f MB/s\n", best_curl.fetch, rate(best_curl.fetch));
    // The size cancels out, leaving curl's seconds over the download's: 2.2 s against 2.0 s prints
    // 1.10, and above 1 the model download is faster.
    std::printf("ratio against curl + flush: %.2f\n", rate(best_download) / rate(best_curl.fetch_and_flush));
    std::printf("ratio against curl alone:   %.2f\n", rate(best_download) / rate(best_curl.fetch));
    // The server is stopped before the folder it serves is deleted.
    server.process.kill();
    fs::remove_all(work);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "bench_model_download: " << error.what() << "\n";
    return 1;
  }
}
