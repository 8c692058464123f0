#pragma once
// Where a Matroska file says which of its tracks are subtitles. The preview's player (WebKit's
// GStreamer pipeline) fails the whole file with "Internal data stream error" when its subtitle track
// is a picture format such as PGS, though the preview draws the subtitles itself and needs none of
// the file's own. The media server hides those tracks by serving another track type in these bytes:
// the file keeps its length and every byte offset, so ranges and seeking are untouched.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qv::platform {

/// Reads up to `size` bytes at `offset` into `out`; answers how many it read (0 at the end or on error).
using ByteReader = std::function<std::size_t(std::uint64_t offset, unsigned char* out, std::size_t size)>;

/// The track type a subtitle track is served with: "metadata", which players leave alone.
constexpr unsigned char kHiddenTrackType = 0x21;

/// The offsets of the bytes that hold the value "subtitle" (0x11) of each track's TrackType, found in
/// the Tracks element before the first cluster; empty for a file that is not Matroska or has none.
std::vector<std::uint64_t> matroska_subtitle_type_offsets(const ByteReader& read, std::uint64_t file_size);

}  // namespace qv::platform
