/*
 * Checks the direct reader of 16 kHz mono 16-bit WAV files against FFmpeg, which serves as the
 * reference and as the fallback for other forms. WAV files are built byte by byte, so headers can
 * carry odd chunks, wrong sizes or foreign formats. The fixture writes them to a sandbox, collects
 * what the reader feeds, and decodes the same file through FFmpeg for comparison. The last test
 * runs speech detection both ways and expects equal segments.
 */
#include "media/pcm_wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/vad.h"
#include "support/sandbox.h"
#include "test_media.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Writes the lowest byte first, as RIFF files need: le(16000, 4) gives 80 3E 00 00 in hex.
std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int at = 0; at < bytes; ++at) out.push_back(static_cast<char>((value >> (8 * at)) & 0xFF));
  return out;
}

std::string chunk(const std::string& id, const std::string& body) {
  std::string out = id + le(static_cast<std::uint32_t>(body.size()), 4) + body;
  // RIFF chunks start on even offsets. The pad byte is not counted in the size field: "abc" is
  // stored with size 3 and takes four bytes.
  if (body.size() % 2 == 1) out.push_back('\0');
  return out;
}

// The defaults are the one form the reader takes itself; the tests of other forms change single
// fields.
struct WavForm {
  std::uint16_t format = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
};

/// A WAV file written by hand: `extra` chunks go between the format and the data; `data_size`
/// replaces the data chunk's true size.
std::string wav_bytes(const std::vector<std::int16_t>& samples, WavForm form = {}, const std::string& extra = {},
                      std::optional<std::uint32_t> data_size = std::nullopt) {
  // Bytes per frame: 1 channel of 16 bits gives 2, and stereo gives 4.
  const std::uint16_t align = static_cast<std::uint16_t>(form.channels * form.bits / 8);
  const std::string format = le(form.format, 2) + le(form.channels, 2) + le(form.rate, 4) +
                             le(form.rate * align, 4) + le(align, 2) + le(form.bits, 2);
  std::string data;
  for (std::int16_t sample : samples) data += le(static_cast<std::uint16_t>(sample), 2);
  // Built without chunk() so that the size field can differ from the real length. Two-byte samples
  // keep the data even, so no pad byte is needed.
  std::string data_chunk = "data" + le(data_size.value_or(static_cast<std::uint32_t>(data.size())), 4) + data;
  const std::string body = "WAVE" + chunk("fmt ", format) + extra + data_chunk;
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

class PcmWav : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path path = sandbox_.root() / name;
    sandbox_.write_file(path, bytes);
    return path;
  }

  /// What the reader feeds, and whether it took the file.
  std::pair<bool, std::vector<float>> fed(const fs::path& wav) const {
    std::vector<float> samples;
    // Blocks are joined in the order they arrive, so the comparisons do not depend on the block
    // size.
    auto taken = feed_mono_pcm16_wav(wav, 16000, [&](std::span<const float> block) {
      samples.insert(samples.end(), block.begin(), block.end());
    });
    // Declining a file is not an error: the result is then ok and holds false.
    EXPECT_TRUE(taken.ok()) << taken.error();
    return {taken.ok() && *taken, samples};
  }

  /// FFmpeg's decode of the file with the speech detector's own arguments.
  std::vector<float> ffmpeg_floats(const fs::path& wav) const {
    const fs::path raw = sandbox_.root() / (wav.stem().string() + ".f32");
    std::vector<std::string> args = energy_decode_args(wav);
    // The last argument is the output, which is redirected to a file that can be read back.
    args.back() = raw.string();
    testing::run_ffmpeg(args);
    std::ifstream file(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  testing::Sandbox sandbox_;
};

TEST_F(PcmWav, FeedsExactlyWhatFfmpegsFloatDecodeGives) {
  std::vector<std::int16_t> extremes = {0, 1, -1, 32767, -32768, 12345, -12345, 256, -256};
  // 7919 is odd, so its multiples run through all 65536 remainders before repeating, and
  // subtracting 32768 maps them onto the whole 16-bit range. The largest product, 69999 * 7919,
  // still fits in an int.
  for (int at = 0; at < 70000; ++at) extremes.push_back(static_cast<std::int16_t>((at * 7919) % 65536 - 32768));
  const fs::path spoken = testing::spoken_text(sandbox_.root() / "spoken.wav", "Speech read from its own file.", 0.5);
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"FFmpeg's own file, with its LIST chunk", spoken},
      {"every kind of sample, across blocks", write("extremes.wav", wav_bytes(extremes))},
      {"an odd-sized chunk and its pad byte before the data", write("odd.wav", wav_bytes(extremes, {}, chunk("note", "abc")))},
  };
  for (const auto& [name, wav] : cases) {
    const auto [taken, samples] = fed(wav);
    ASSERT_TRUE(taken) << name;
    const std::vector<float> expected = ffmpeg_floats(wav);
    ASSERT_FALSE(expected.empty()) << name;
    // Equality is exact, with no tolerance. Comparing inside EXPECT_TRUE keeps a failure from
    // printing the samples themselves.
    EXPECT_TRUE(samples == expected) << name << ": " << samples.size() << " samples against " << expected.size();
  }
}

TEST_F(PcmWav, ADataSizeNeverFilledInOrLongerThanTheFileReadsToItsEnd) {
  const std::vector<std::int16_t> samples = {100, -200, 300, -400, 500};
  // The five samples take 10 bytes. The first size is what a writer leaves when it cannot go back
  // to fill it in; the second merely overshoots the file.
  for (const std::uint32_t size : {0xFFFFFFFFu, 1000u}) {
    const auto [taken, got] = fed(write("open.wav", wav_bytes(samples, {}, {}, size)));
    EXPECT_TRUE(taken) << size;
    EXPECT_EQ(got.size(), samples.size()) << size;
  }
}

// The sample bytes stay 16-bit in the first four cases, whatever the header says, so the refusal
// has to rest on the header alone.
TEST_F(PcmWav, OtherFormsAreLeftToFfmpegHavingFedNothing) {
  const std::vector<std::int16_t> samples(64, 1000);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"44.1 kHz", wav_bytes(samples, {.rate = 44100})},
      {"stereo", wav_bytes(samples, {.channels = 2})},
      {"float samples", wav_bytes(samples, {.format = 3, .bits = 32})},
      {"24-bit samples", wav_bytes(samples, {.bits = 24})},
      {"no format before the data", "RIFF" + le(100, 4) + "WAVE" + chunk("data", std::string(64, '\1'))},
      {"no data", "RIFF" + le(100, 4) + "WAVE" + chunk("fmt ", std::string(16, '\0'))},
      {"not a WAV file", std::string(5000, 'g')},
  };
  for (const auto& [name, bytes] : cases) {
    const auto [taken, got] = fed(write("other.wav", bytes));
    EXPECT_FALSE(taken) << name;
    // A refusal after some blocks would leave samples that an FFmpeg decode of the same file then
    // repeats.
    EXPECT_TRUE(got.empty()) << name;
  }
}

TEST_F(PcmWav, SpeechInTheJobsWavIsFoundAsThroughFfmpeg) {
  const fs::path spoken = testing::spoken_text(sandbox_.root() / "talk.wav", "The quick brown fox jumps over the lazy dog.", 2.0);
  auto direct = detect_speech_in_wav(spoken.string());
  auto through_ffmpeg = detect_speech_segments(spoken.string());
  ASSERT_TRUE(direct.ok()) << direct.error();
  ASSERT_TRUE(through_ffmpeg.ok()) << through_ffmpeg.error();
  // Without this, two empty lists would count as agreement.
  ASSERT_FALSE(direct->empty());
  EXPECT_EQ(*direct, *through_ffmpeg);

  // A file in another form still goes through FFmpeg, errors included.
  const fs::path garbage = write("garbage.wav", std::string(5000, 'g'));
  auto refused = detect_speech_in_wav(garbage.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "garbage.wav is not a video FFmpeg can read: Invalid data found when processing input");
}

}  // namespace
}  // namespace qv
