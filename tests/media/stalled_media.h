#pragma once
// Media whose reading never ends: a regular file that FFmpeg follows into a FIFO nobody writes,
// which stalls every reader the way a hung network mount does.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qv::testing {

/// "stalled.mkv" in `folder`: an ffconcat list naming "hang.fifo" beside it, which FFmpeg and
/// ffprobe read by its content whatever its name says.
inline std::filesystem::path stalled_media(const std::filesystem::path& folder) {
  const auto fifo = folder / "hang.fifo";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  const auto list = folder / "stalled.mkv";
  std::ofstream(list) << "ffconcat version 1.0\nfile hang.fifo\n";
  return list;
}

}  // namespace qv::testing
