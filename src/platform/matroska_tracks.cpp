/*
 * Finds the bytes that mark subtitle tracks by hopping from element head to element head through
 * the caller's reader, without loading the file. The search checks the EBML header, steps over the
 * segment's children until it meets Tracks, then runs two nested child walks, over the entries and
 * over their fields. A short read or malformed number makes the helpers answer none, which ends
 * the walk at that level and keeps the offsets already found.
 */
#include "platform/matroska_tracks.h"

#include <array>
#include <optional>

namespace qv::platform {

namespace {

// IDs keep their length marker bits here, because read_head returns them in that form.
constexpr std::uint32_t kEbmlHeaderId = 0x1A45DFA3;
constexpr std::uint32_t kSegmentId = 0x18538067;
constexpr std::uint32_t kTracksId = 0x1654AE6B;
constexpr std::uint32_t kClusterId = 0x1F43B675;
constexpr std::uint32_t kTrackEntryId = 0xAE;
constexpr std::uint32_t kTrackTypeId = 0x83;
constexpr std::uint64_t kSubtitleType = 0x11;
// Elements looked at before giving up: a file whose Tracks lie further in is served as it is.
constexpr int kMaxTopLevelElements = 256;

struct ElementHead {
  std::uint32_t id = 0;
  std::uint64_t data_start = 0;
  std::optional<std::uint64_t> size;  // none: "unknown size", running to the end of its parent
};

// One variable-length number: its length comes from the first byte's leading zeros.
struct VarInt {
  std::uint64_t value = 0;
  int length = 0;
  bool all_ones = false;
};

// A first byte of 0 is refused, which also guarantees that the loop below meets a set bit. For the
// bytes 40 02 the length is 2: with keep_marker the value is 0x4002, the form IDs use, and without
// it the marker bit is cleared and the value is 2, the form sizes use.
std::optional<VarInt> read_varint(const ByteReader& read, std::uint64_t offset, bool keep_marker) {
  std::array<unsigned char, 8> bytes{};
  if (read(offset, bytes.data(), 1) != 1 || bytes[0] == 0) return std::nullopt;
  int length = 1;
  while ((bytes[0] & (0x80 >> (length - 1))) == 0) ++length;
  if (length > 1 && read(offset + 1, bytes.data() + 1, static_cast<std::size_t>(length - 1)) !=
                        static_cast<std::size_t>(length - 1)) {
    return std::nullopt;
  }
  const unsigned char marker = static_cast<unsigned char>(0x80 >> (length - 1));
  VarInt number;
  number.length = length;
  number.value = keep_marker ? bytes[0] : static_cast<unsigned char>(bytes[0] & (marker - 1));
  // All value bits set, as in the single byte FF, is EBML's sign for an unknown size.
  bool ones = (bytes[0] & (marker - 1)) == marker - 1;
  for (int i = 1; i < length; ++i) {
    number.value = (number.value << 8) | bytes[static_cast<std::size_t>(i)];
    ones = ones && bytes[static_cast<std::size_t>(i)] == 0xFF;
  }
  number.all_ones = ones;
  return number;
}

std::optional<ElementHead> read_head(const ByteReader& read, std::uint64_t offset) {
  const auto id = read_varint(read, offset, true);
  // A longer ID would not fit the 32-bit field.
  if (!id || id->length > 4) return std::nullopt;
  const auto size = read_varint(read, offset + static_cast<std::uint64_t>(id->length), false);
  if (!size) return std::nullopt;
  ElementHead head;
  head.id = static_cast<std::uint32_t>(id->value);
  head.data_start = offset + static_cast<std::uint64_t>(id->length + size->length);
  if (!size->all_ones) head.size = size->value;
  return head;
}

std::optional<std::uint64_t> read_unsigned(const ByteReader& read, std::uint64_t offset, std::uint64_t size) {
  if (size == 0 || size > 8) return std::nullopt;
  std::array<unsigned char, 8> bytes{};
  if (read(offset, bytes.data(), static_cast<std::size_t>(size)) != size) return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Calls `visit` for each child of the element whose data spans [start, end); stops at a child
// without a known size or one that runs past the end.
template <typename Visit>
void for_each_child(const ByteReader& read, std::uint64_t start, std::uint64_t end, Visit visit) {
  std::uint64_t at = start;
  while (at < end) {
    const auto child = read_head(read, at);
    if (!child || !child->size || child->data_start + *child->size > end) return;
    visit(*child);
    // A head takes at least two bytes, so the position advances even past an empty child.
    at = child->data_start + *child->size;
  }
}

// The size of `tracks` must be known, since it is dereferenced unchecked; for_each_child ensures
// the same for the entries and fields it visits.
void collect_subtitle_types(const ByteReader& read, const ElementHead& tracks, std::vector<std::uint64_t>& offsets) {
  for_each_child(read, tracks.data_start, tracks.data_start + *tracks.size, [&](const ElementHead& entry) {
    if (entry.id != kTrackEntryId) return;
    for_each_child(read, entry.data_start, entry.data_start + *entry.size, [&](const ElementHead& field) {
      if (field.id != kTrackTypeId) return;
      // The value is big-endian: "subtitle" lives in its last byte whatever its length.
      if (read_unsigned(read, field.data_start, *field.size) == kSubtitleType) {
        // A two-byte value 00 11 whose data starts at 500 gives offset 501.
        offsets.push_back(field.data_start + *field.size - 1);
      }
    });
  });
}

}  // namespace

std::vector<std::uint64_t> matroska_subtitle_type_offsets(const ByteReader& read, std::uint64_t file_size) {
  std::vector<std::uint64_t> offsets;
  const auto header = read_head(read, 0);
  if (!header || header->id != kEbmlHeaderId || !header->size) return offsets;
  const auto segment = read_head(read, header->data_start + *header->size);
  if (!segment || segment->id != kSegmentId) return offsets;
  // A segment of unknown size, or one claiming more than the file holds, is taken to end with the
  // file.
  const std::uint64_t segment_end =
      segment->size && segment->data_start + *segment->size < file_size ? segment->data_start + *segment->size : file_size;

  std::uint64_t at = segment->data_start;
  for (int seen = 0; seen < kMaxTopLevelElements && at < segment_end; ++seen) {
    const auto element = read_head(read, at);
    // An unknown size leaves no way to find the next element, and a cluster means the media data
    // has begun.
    if (!element || !element->size || element->id == kClusterId) break;
    if (element->id == kTracksId) {
      if (element->data_start + *element->size <= segment_end) collect_subtitle_types(read, *element, offsets);
      break;
    }
    at = element->data_start + *element->size;
  }
  return offsets;
}

}  // namespace qv::platform
