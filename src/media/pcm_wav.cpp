#include "media/pcm_wav.h"

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace qv {

namespace {

constexpr std::uint16_t kPcmFormat = 1;
constexpr std::size_t kSamplesPerBlock = 32 * 1024;
// The size FFmpeg writes for a data chunk whose end it could not go back and fill in.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

std::uint32_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t at = count; at > 0; --at) value = (value << 8) | bytes[at - 1];
  return value;
}

struct ChunkHeader {
  std::string id;
  std::uint32_t size = 0;
};

std::optional<ChunkHeader> read_chunk_header(std::ifstream& file) {
  std::array<unsigned char, 8> bytes{};
  if (!file.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
  return ChunkHeader{std::string(reinterpret_cast<const char*>(bytes.data()), 4), little_endian(bytes.data() + 4, 4)};
}

bool is_mono_pcm16_format(std::ifstream& file, std::uint32_t size, std::uint32_t sample_rate) {
  std::array<unsigned char, 16> format{};
  if (size < format.size() || !file.read(reinterpret_cast<char*>(format.data()), format.size())) return false;
  file.seekg(static_cast<std::streamoff>(size - format.size() + size % 2), std::ios::cur);
  return little_endian(format.data(), 2) == kPcmFormat && little_endian(format.data() + 2, 2) == 1 &&
         little_endian(format.data() + 4, 4) == sample_rate && little_endian(format.data() + 14, 2) == 16;
}

/// Feeds the data chunk's samples; a size the writer never filled in reads to the end of the file.
Status feed_samples(std::ifstream& file, std::uint32_t size, const std::filesystem::path& path,
                    const std::function<void(std::span<const float>)>& on_samples) {
  std::uint64_t left = size == kUnknownSize ? UINT64_MAX : size / 2;
  std::vector<std::int16_t> raw(kSamplesPerBlock);
  std::vector<float> samples(kSamplesPerBlock);
  while (left > 0) {
    const std::size_t want = left < kSamplesPerBlock ? static_cast<std::size_t>(left) : kSamplesPerBlock;
    file.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(want * 2));
    const auto got = static_cast<std::size_t>(file.gcount()) / 2;
    if (file.bad()) return fail("Could not read " + platform::path_to_text(path));
    for (std::size_t at = 0; at < got; ++at) {
      const auto bytes = reinterpret_cast<const unsigned char*>(&raw[at]);
      const auto sample = static_cast<std::int16_t>(little_endian(bytes, 2));
      samples[at] = static_cast<float>(sample) * (1.0f / 32768.0f);
    }
    if (got > 0) on_samples(std::span<const float>(samples.data(), got));
    if (got < want) break;  // the file ends before its data chunk says
    left -= got;
  }
  return {};
}

}  // namespace

namespace {

/// Opens the file and reads up to its data chunk: the chunk's size in bytes, or none when the file
/// is not a 16-bit PCM WAV with one channel at `sample_rate`.
Result<std::optional<std::uint32_t>> open_data_chunk(std::ifstream& file, const std::filesystem::path& path,
                                                     std::uint32_t sample_rate) {
  file.open(path, std::ios::binary);
  if (!file) return fail("Could not open " + platform::path_to_text(path));
  std::array<unsigned char, 12> riff{};
  if (!file.read(reinterpret_cast<char*>(riff.data()), riff.size()) ||
      std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return std::optional<std::uint32_t>{};
  }
  bool format_fits = false;
  while (auto chunk = read_chunk_header(file)) {
    if (chunk->id == "fmt ") {
      format_fits = is_mono_pcm16_format(file, chunk->size, sample_rate);
      if (!format_fits) return std::optional<std::uint32_t>{};
    } else if (chunk->id == "data") {
      if (!format_fits) return std::optional<std::uint32_t>{};
      return std::optional<std::uint32_t>(chunk->size);
    } else {
      // Chunks of an odd size are followed by a pad byte.
      file.seekg(static_cast<std::streamoff>(chunk->size) + chunk->size % 2, std::ios::cur);
    }
  }
  return std::optional<std::uint32_t>{};
}

}  // namespace

Result<bool> feed_mono_pcm16_wav(const std::filesystem::path& path, std::uint32_t sample_rate,
                                 const std::function<void(std::span<const float>)>& on_samples) {
  std::ifstream file;
  auto data = open_data_chunk(file, path, sample_rate);
  if (!data) return fail(data.error());
  if (!*data) return false;
  if (auto fed = feed_samples(file, **data, path, on_samples); !fed) return fail(fed.error());
  return true;
}

std::optional<std::uint64_t> mono_pcm16_wav_duration_ms(const std::filesystem::path& path, std::uint32_t sample_rate) {
  std::ifstream file;
  auto data = open_data_chunk(file, path, sample_rate);
  if (!data || !*data) return std::nullopt;
  std::uint64_t bytes = **data;
  if (bytes == kUnknownSize) {
    // The writer never filled the size in: the samples run to the end of the file.
    const auto here = file.tellg();
    file.seekg(0, std::ios::end);
    bytes = static_cast<std::uint64_t>(file.tellg() - here);
  }
  return bytes / 2 * 1000 / sample_rate;
}

}  // namespace qv
