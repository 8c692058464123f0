/*
 * Finds the ffmpeg and ffprobe programs, runs them as watched child processes, and turns their
 * output into a media summary, a WAV file or an error text. A probe checks the file, locates
 * ffprobe, collects its JSON, and fills a ProbeResult from the streams first and the container
 * second. The caller's ProbeCache is the state shared between probes: it holds raw JSON by file
 * identity, so a hit is parsed again for the path just asked about. Extraction watches ffmpeg's
 * progress lines for silence, and after a failure probes the input to find a plainer reason than
 * ffmpeg's log.
 */
#include "shell/ffmpeg_tools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "platform/env.h"
#include "platform/file_access.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/app_paths.h"
#include "shell/child_watch.h"
#include "shell/settings.h"

namespace qv {

namespace {

constexpr const char* kFfmpegName = "ffmpeg";
constexpr const char* kFfprobeName = "ffprobe";

// Links are followed, and the error_code overload keeps a lookup from throwing: a path that cannot
// be examined counts as no file, so the search moves on to its next place.
bool names_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

// A path whose status cannot be read, for instance behind a folder without access, has an unknown
// type. It does not count as existing, so it ends in "File not found", as a folder does.
Status check_media_file(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_regular_file(status)) return {};
  // A FIFO or a device is there, but reading it may wait for ever or never end.
  if (fs::exists(status) && !fs::is_directory(status)) return fail("Not a regular file: " + path);
  return fail("File not found: " + path);
}

namespace {

// Swaps the last part of the path: "/opt/ff/ffmpeg" with "ffprobe" gives "/opt/ff/ffprobe". A bare
// "ffmpeg" gives a bare "ffprobe", relative to the working folder.
fs::path beside(const fs::path& path, const char* name) { return path.parent_path() / name; }

// ffprobe beside a configured ffmpeg. A bare name (or an empty QUORVANE_FFMPEG) has no folder
// of its own; it would name whatever lies in the working folder, so it gives no candidate.
std::optional<fs::path> configured_ffprobe(const fs::path& configured_ffmpeg) {
  if (!configured_ffmpeg.has_parent_path()) return std::nullopt;
  fs::path candidate = beside(configured_ffmpeg, kFfprobeName);
  if (!names_file(candidate)) return std::nullopt;
  return absolute_or_given(candidate);
}

// QUORVANE_FFMPEG when it is set to valid text; otherwise it does not take part.
std::optional<std::string> ffmpeg_env_value() {
  auto value = platform::env_var(kFfmpegEnvVar);
  // The value later goes into error messages and paths shown as text, so bytes that are not UTF-8
  // are treated as if the variable were unset.
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The folder is an absolute constant, so the result needs no absolute_or_given to keep the promise
// of an absolute path.
std::optional<fs::path> in_fallback_dir(const char* name) {
  fs::path candidate = fs::path(kFfmpegFallbackDir) / name;
  if (names_file(candidate)) return candidate;
  return std::nullopt;
}

// A missing member and one of another type both give nullopt. Nothing throws on odd JSON, which
// matters because the callers run outside the try block that guards the parsing.
std::optional<std::string> text_member(const Json& object, const char* key) {
  const Json* value = json_find(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// As with text_member, a member that is missing or does not convert gives nullopt, so one odd
// width or height does not fail the whole probe.
std::optional<std::uint32_t> u32_member(const Json& object, const char* key) {
  const Json* value = json_find(object, key);
  if (value == nullptr) return std::nullopt;
  auto number = json_u32(*value);
  if (!number) return std::nullopt;
  return *number;
}

// ffprobe writes the duration as text ("12.345000", or "N/A" when it has none).
std::optional<double> decimal_from_text(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so one plus is removed by hand. The look at
  // the next character keeps "+-5" from turning into a valid -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12.5" gives 12.5, while "12.5s" stops early and "N/A" does
  // not start, so both give nullopt instead of a partial number.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Takes whole bits per second and rounds down: "128999" gives 128 kbps, and "999" gives 0. The
// target is unsigned, so a minus sign is refused, also after a plus; no second look at the sign is
// needed here.
std::optional<std::uint32_t> kilobits_from_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t bits = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const std::uint64_t kilobits = bits / 1000;
  // The range is checked after the division, so rates above 32 bits still pass as long as their
  // kilobits fit.
  if (kilobits > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(kilobits);
}

// ffprobe gives the display matrix's turn counter-clockwise ("rotation": -90 for a phone held
// upright); players turn the picture the other way.
int display_rotation(const Json& stream) {
  const Json* side_data = json_find(stream, "side_data_list");
  if (side_data == nullptr || !side_data->is_array()) return 0;
  // The list can hold entries of other kinds, so those without a numeric rotation are passed over
  // and the first one that has it decides.
  for (const Json& entry : *side_data) {
    const Json* rotation = json_find(entry, "rotation");
    if (rotation == nullptr || !rotation->is_number()) continue;
    // Negating changes the direction, and rounding snaps to quarter turns: -90 gives 1 and so 90,
    // and -89.9 gives 90 too.
    const long turned = std::lround(-rotation->get<double>() / 90.0) * 90;
    // The remainder of a negative number is negative in C++, so 360 is added before the second
    // remainder. A matrix turn of 90 becomes -90, then 270; one of 180 becomes -180, then 180.
    return static_cast<int>(((turned % 360) + 360) % 360);
  }
  return 0;
}

// Fills the summary fields and the full stream list in one pass. A missing "streams" array leaves
// both at their defaults, which is not an error.
void read_streams(const Json& root, ProbeResult& probe) {
  const Json* streams = json_find(root, "streams");
  if (streams == nullptr || !streams->is_array()) return;
  for (const Json& stream : *streams) {
    auto type = text_member(stream, "codec_type");
    // The optional is compared directly: a stream without codec_type equals neither word, so it
    // touches no summary field but is still listed below.
    if (type == "video" && !probe.video_codec) {
      // Until a video stream with a codec name is seen, each one overwrites the picture size.
      probe.video_codec = text_member(stream, "codec_name");
      probe.width = u32_member(stream, "width");
      probe.height = u32_member(stream, "height");
    } else if (type == "audio" && !probe.audio_codec) {
      probe.audio_codec = text_member(stream, "codec_name");
    }
    // Kept apart from the chain above because it counts every subtitle stream, while the chain
    // stops taking values once a codec name is known.
    if (type == "subtitle") ++probe.subtitle_streams;
    ProbeStream described{.type = type.value_or(""), .codec = text_member(stream, "codec_name").value_or("")};
    if (const Json* tags = json_find(stream, "tags"); tags != nullptr && tags->is_object()) {
      described.language = text_member(*tags, "language");
      described.title = text_member(*tags, "title");
    }
    if (const Json* disposition = json_find(stream, "disposition"); disposition != nullptr && disposition->is_object()) {
      const auto flag_set = [disposition](const char* name) {
        const Json* flag = json_find(*disposition, name);
        // A flag counts only as the integer 1. A JSON true is not an integer to the library, so it
        // reads as not set.
        return flag != nullptr && flag->is_number_integer() && flag->get<int>() == 1;
      };
      described.is_default = flag_set("default");
      described.attached_pic = flag_set("attached_pic");
    }
    described.rotation = display_rotation(stream);
    described.field_order = text_member(stream, "field_order").value_or("");
    // Cover art has no say in how the video is turned, so attached_pic must be read before this
    // line. Zero stands for both "not turned" and "not set yet", so the search goes on until a
    // turn is found.
    if (type == "video" && !described.attached_pic && probe.rotation == 0) probe.rotation = described.rotation;
    // Added whatever its type, so positions in this list match the order of ffprobe's array.
    probe.streams.push_back(std::move(described));
  }
}

void read_format(const Json& root, ProbeResult& probe) {
  const Json* format = json_find(root, "format");
  if (format == nullptr || !format->is_object()) return;
  // Two steps can leave the value empty: the member may be missing, or its text, such as "N/A",
  // may not be a number. Both reach the page as an unknown duration, not as 0.
  if (auto duration = text_member(*format, "duration")) probe.duration_secs = decimal_from_text(*duration);
  probe.format_name = text_member(*format, "format_name");
  if (auto bit_rate = text_member(*format, "bit_rate")) probe.bitrate_kbps = kilobits_from_text(*bit_rate);
}

}  // namespace

// Removes the words the spawn error starts with, so that callers can put their own sentence in
// front without naming the program twice. The prefix must match the spawn error's wording and path
// exactly; a text that starts otherwise is returned whole.
std::string system_error_part(const std::string& spawn_error, const fs::path& program) {
  const std::string prefix = "Could not start " + platform::path_to_text(program) + ": ";
  return spawn_error.rfind(prefix, 0) == 0 ? spawn_error.substr(prefix.size()) : spawn_error;
}

std::string ffmpeg_start_failure(const std::string& spawn_error, const fs::path& ffmpeg) {
  return "Failed to run ffmpeg (" + platform::path_to_text(ffmpeg) + "): " + system_error_part(spawn_error, ffmpeg);
}

// Unknown values are written under their key rather than left out, so a reader finds the same keys
// each time. Rotation is the exception: it appears only when it is not 0.
void to_json(Json& out, const ProbeResult& probe) {
  out = Json::object();
  out["path"] = probe.path;
  out["status"] = probe.status;
  out["format_name"] = json_or_null(probe.format_name);
  out["duration_secs"] = json_or_null(probe.duration_secs);
  out["width"] = json_or_null(probe.width);
  out["height"] = json_or_null(probe.height);
  out["video_codec"] = json_or_null(probe.video_codec);
  out["audio_codec"] = json_or_null(probe.audio_codec);
  out["bitrate_kbps"] = json_or_null(probe.bitrate_kbps);
  if (probe.rotation != 0) out["rotation"] = probe.rotation;
}

void to_json(Json& out, const FfmpegStatus& status) {
  out = Json::object();
  out["available"] = status.available;
  out["ffmpegPath"] = json_or_null(status.ffmpeg_path);
  out["message"] = status.message;
}

// The two configured sources differ on a wrong path: a saved setting whose file is gone is skipped
// and the search goes on, while the environment variable ends the search with an error naming it.
Result<fs::path> locate_ffmpeg() {
  if (auto saved = read_ffmpeg_path_setting(); saved && names_file(*saved)) return absolute_or_given(*saved);
  if (auto from_env = ffmpeg_env_value()) {
    if (names_file(*from_env)) return absolute_or_given(*from_env);
    // A variable the user set on purpose wins over the search path, even when it is wrong.
    return fail(std::string(kFfmpegEnvVar) + " points to missing file: " + *from_env);
  }
  if (auto on_path = platform::find_on_path(kFfmpegName)) return *on_path;
  if (auto fallback = in_fallback_dir(kFfmpegName)) return *fallback;
  return fail(std::string(kFfmpegName) + " not found on PATH. Install FFmpeg or set " + kFfmpegEnvVar +
              " to the full path to " + kFfmpegName + ".");
}

// Unlike in locate_ffmpeg, a configured folder without ffprobe is no error here. With ffmpeg at
// "/opt/ff/ffmpeg" and no ffprobe beside it, the search falls through to PATH and then the
// fallback folder.
Result<fs::path> locate_ffprobe() {
  if (auto saved = read_ffmpeg_path_setting()) {
    if (auto candidate = configured_ffprobe(*saved)) return *candidate;
  }
  if (auto from_env = ffmpeg_env_value()) {
    if (auto candidate = configured_ffprobe(*from_env)) return *candidate;
  }
  if (auto on_path = platform::find_on_path(kFfprobeName)) return *on_path;
  if (auto fallback = in_fallback_dir(kFfprobeName)) return *fallback;
  return fail("ffprobe not found. Install FFmpeg or set QUORVANE_FFMPEG to ffmpeg (ffprobe must sit beside it).");
}

bool ffmpeg_tools_ready() { return locate_ffmpeg().ok() && locate_ffprobe().ok(); }

// Works on parsed JSON alone and does not touch the file; the path is only copied into the answer.
// Members that are missing or of the wrong type leave their fields at the defaults.
ProbeResult read_probe_json(const std::string& path, const Json& root) {
  ProbeResult probe;
  probe.path = path;
  read_streams(root, probe);
  read_format(root, probe);
  return probe;
}

namespace {

// ffprobe's reasons in plain words: each line without the demuxer's "[mov,mp4 @ 0x…] " tag and
// without the file's path, which the text around them names already; lines joined by "; ".
std::string reader_reason(std::string_view text, const std::string& input) {
  std::string reason;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.starts_with('[')) {
      // The tag goes first because the path, when there is one, follows it: "[mov @ 0x1] /v/a.mp4:
      // Invalid data" loses the tag, then the path, and leaves "Invalid data".
      if (const auto tag_end = line.find("] "); tag_end != std::string_view::npos) line.remove_prefix(tag_end + 2);
    }
    // Matches only if input is the very string handed to ffprobe, which is why run_ffprobe passes
    // its absolute form and not the caller's path.
    if (line.starts_with(input + ": ")) line.remove_prefix(input.size() + 2);
    if (!line.empty()) reason += (reason.empty() ? "" : "; ") + std::string(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return reason;
}

}  // namespace

namespace {

// ffprobe's JSON answer about the file.
Result<std::string> run_ffprobe(const std::string& path, const CancelFlag& cancel,
                                std::chrono::milliseconds time_limit) {
  // Done before anything is started, so a FIFO is refused at once instead of holding ffprobe until
  // the time limit.
  if (auto media = check_media_file(path); !media) return Error{media.error()};
  auto ffprobe = locate_ffprobe();
  if (!ffprobe) return Error{ffprobe.error()};

  platform::ProcessOptions options;
  options.program = *ffprobe;
  // Absolute, so a file named "-x.mka" or "concat:a|b" is read as a file, never as an option
  // or a protocol.
  // At "error" ffprobe says in one line why it cannot read a file, and nothing else.
  const std::string input = absolute_or_given(path).native();
  // The two -show options produce the "format" and "streams" members that read_format and
  // read_streams look for; dropping either would leave its half of the summary empty without an
  // error.
  options.args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", input};
  options.keep_stdout = true;
  options.keep_stderr = true;
  auto child = platform::ChildProcess::spawn(std::move(options));
  if (!child) {
    return fail("Failed to run ffprobe (" + platform::path_to_text(*ffprobe) +
                "): " + system_error_part(child.error(), *ffprobe));
  }
  const WatchedEnd ended = watch_child(*child, cancel, time_limit);
  // Cancelling and running out of time are tested before the exit status, because a child killed
  // for either reason has also failed and would be reported as an unreadable file.
  if (ended.end == ChildEnd::Cancelled) return fail(kProbeCancelled);
  if (ended.end == ChildEnd::TimedOut) {
    return fail("ffprobe did not answer within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) + " s: " +
                path);
  }
  if (!ended.status.success()) {
    return fail(platform::path_to_text(fs::path(path).filename()) + " is not a video FFmpeg can read: " +
                reader_reason(ffmpeg_failure_text(ended.status, child->take_stderr_bytes()), input));
  }
  return child->take_stdout_bytes();
}

// Shared by fresh and remembered answers, so both take the same route from text to result. A parse
// failure becomes an error value and does not leave as an exception.
Result<ProbeResult> read_probe_text(const std::string& path, const std::string& text) {
  Json root;
  try {
    // ffprobe's own bytes: output that is not UTF-8 is not JSON either.
    root = Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(std::string("Invalid ffprobe JSON: ") + error.what());
  }
  return read_probe_json(path, root);
}

// Returns a copy of the text, so the caller can parse it after the access to the list has ended. A
// hit does not move the entry, so age in the list is counted from when it was stored.
std::optional<std::string> remembered_probe(ProbeCache& cache, const std::string& identity) {
  return cache.answers.with([&](std::vector<ProbeCache::Answer>& answers, bool) -> std::optional<std::string> {
    for (const auto& answer : answers) {
      if (answer.file_identity == identity) return answer.ffprobe_json;
    }
    return std::nullopt;
  });
}

void remember_probe(ProbeCache& cache, std::string identity, std::string text) {
  cache.answers.with([&](std::vector<ProbeCache::Answer>& answers, bool) {
    // Leaves at most one entry per identity, also when two probes of the same file both missed and
    // store one after the other. It must run before the next line, which moves identity away.
    std::erase_if(answers, [&](const ProbeCache::Answer& answer) { return answer.file_identity == identity; });
    // New answers go to the front, so the resize below drops the ones stored longest ago.
    answers.insert(answers.begin(), {std::move(identity), std::move(text)});
    if (answers.size() > ProbeCache::kKept) answers.resize(ProbeCache::kKept);
  });
}

}  // namespace

Result<ProbeResult> probe_media_file(const std::string& path, const CancelFlag& cancel,
                                     std::chrono::milliseconds time_limit) {
  auto text = run_ffprobe(path, cancel, time_limit);
  if (!text) return Error{text.error()};
  return read_probe_text(path, *text);
}

Result<ProbeResult> probe_media_cached(ProbeCache& cache, const std::string& path, const CancelFlag& cancel,
                                       std::chrono::milliseconds time_limit) {
  // Taken before the probe: a file written while ffprobe reads it no longer matches.
  const auto identity = platform::file_identity(absolute_or_given(path));
  if (identity) {
    // A hit starts no process and does not look for ffprobe. The current path is passed in, so the
    // answer names the file as this caller wrote it.
    if (auto text = remembered_probe(cache, *identity)) return read_probe_text(path, *text);
  }
  auto text = run_ffprobe(path, cancel, time_limit);
  if (!text) return Error{text.error()};
  auto probed = read_probe_text(path, *text);
  // Only text that parsed is kept, so a broken answer is asked for again next time. A file without
  // an identity is probed but not stored. The text is moved only here, after its last use.
  if (probed && identity) remember_probe(cache, *identity, std::move(*text));
  return probed;
}

std::string audio_track_map(std::size_t audio_track) { return "0:a:" + std::to_string(audio_track); }

Status extract_wav(const std::string& input, const fs::path& output, const CancelFlag& cancel,
                   std::chrono::milliseconds quiet_limit, std::optional<std::size_t> audio_track) {
  if (auto media = check_media_file(input); !media) return media;
  // A bare name such as "audio.wav" has an empty parent, and there is no folder to create. Folders
  // that exist already are not an error.
  if (output.has_parent_path()) {
    std::error_code error;
    fs::create_directories(output.parent_path(), error);
    if (error) return fail("Could not create output dir: " + error.message());
  }
  auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) return Error{ffmpeg.error()};
  if (!is_valid_utf8(output.native())) return fail("Invalid WAV output path");

  // The log and the activity mark are shared with the line callbacks, which move into the child's
  // options. Shared ownership keeps them alive for whichever side finishes last.
  auto log = std::make_shared<LogTail>();
  auto activity = std::make_shared<ChildActivity>();
  platform::ProcessOptions options;
  options.program = *ffmpeg;
  // The progress report is how a stalled read (a FIFO, a network mount that hangs) shows.
  options.args = {"-hide_banner", "-nostats", "-progress", "pipe:1", "-y", "-i", absolute_or_given(input).native()};
  // As an output option, -map has to stand after the input and before the output name. Without it
  // FFmpeg picks the audio stream itself.
  if (audio_track) options.args.insert(options.args.end(), {"-map", audio_track_map(*audio_track)});
  options.args.insert(options.args.end(), {"-vn", "-af", kAudioOnFileTimeLine, "-acodec", "pcm_s16le", "-ar", "16000",
                                           "-ac", "1", absolute_or_given(output).native()});
  // The content of a progress line does not matter, only that it came: each one marks the child as
  // active, and watch_child measures the quiet limit against that mark. -nostats keeps the usual
  // status line out of the error log.
  options.on_stdout_line = [activity](std::string_view) { activity->touch(); };
  options.on_stderr_line = [log](std::string_view line) { log->append_line(line); };
  auto child = platform::ChildProcess::spawn(std::move(options));
  if (!child) return fail(ffmpeg_start_failure(child.error(), *ffmpeg));
  const WatchedEnd ended = watch_child(*child, cancel, quiet_limit, activity.get());
  if (ended.end == ChildEnd::Cancelled) return fail(kExtractCancelled);
  if (ended.end == ChildEnd::TimedOut) {
    return fail("ffmpeg audio extract failed: " + quiet_limit_text("ffmpeg", quiet_limit));
  }
  // Reached only when ffmpeg ended by itself or by an outside signal, so looking into the file for
  // a reason makes sense here and not after a cancel or a timeout.
  if (!ended.status.success()) return fail(audio_extract_failure(input, ended.status, log->text()));
  return {};
}

std::string audio_extract_failure(const std::string& input, const platform::ExitStatus& status, std::string_view log) {
  const std::string own_words = "ffmpeg audio extract failed: " + ffmpeg_failure_text(status, log);
  // A killed FFmpeg says nothing about the file. Asked only once FFmpeg has failed, so a good file
  // costs no second reading.
  if (status.signal) return own_words;
  // Uses the default cancel flag and time limit. If the probe fails, its error replaces ffmpeg's
  // words; if it finds no audio codec, the missing track is the reason; otherwise ffmpeg's own
  // message stands.
  auto probe = probe_media_file(input);
  if (!probe) return probe.error();
  if (!probe->audio_codec) return kNoAudioTrack;
  return own_words;
}

namespace {

// Lines that describe the run rather than say what went wrong. "Multiple -c…" is FFmpeg's note on
// a general codec option that a stream's own overrides, as every export that copies the source
// and encodes only the new tracks gives: it came before the cause and pushed it out of sight.
bool is_ffmpeg_description(std::string_view line) {
  constexpr std::string_view kPrefixes[] = {"ffmpeg version", "ffprobe version", "Input #", "Output #",
                                            "Stream mapping:", "Press [q]", "size=", "video:",
                                            "Multiple -c, -codec"};
  // The empty test comes first because front() needs a character. Indented lines are details below
  // a heading, such as the metadata under "Input #", so they are dropped along with it.
  return line.empty() || line.front() == ' ' || line.front() == '\t' ||
         std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](std::string_view p) { return line.starts_with(p); });
}

}  // namespace

std::string ffmpeg_log_tail(std::string_view whole) {
  constexpr std::size_t kMessages = 3;
  std::string_view log = whole;
  std::vector<std::string_view> messages;
  while (!log.empty()) {
    // Progress lines are redrawn with a carriage return alone, so both characters end a line. A
    // "\r\n" pair yields an extra empty line, which the filter drops.
    const auto end = log.find_first_of("\r\n");
    const std::string_view line = log.substr(0, end);
    if (!is_ffmpeg_description(line)) messages.push_back(line);
    if (end == std::string_view::npos) break;
    log.remove_prefix(end + 1);
  }
  // With nothing but descriptions in the log, its raw end is still better than an empty reason.
  if (messages.empty()) return log_tail(whole);
  std::string text;
  // Starts three from the end: with 5 messages it takes indexes 2, 3 and 4. The comparison comes
  // before the subtraction because the sizes are unsigned and 2 - 3 would wrap to a huge index.
  for (std::size_t i = messages.size() > kMessages ? messages.size() - kMessages : 0; i < messages.size(); ++i) {
    if (!text.empty()) text += '\n';
    text.append(messages[i]);
  }
  return log_tail(text);
}

std::string ffmpeg_failure_text(const platform::ExitStatus& status, std::string_view log) {
  // A killed FFmpeg's log says nothing about the kill, and may be only its banner.
  if (status.signal) return status.describe();
  std::string tail = ffmpeg_log_tail(log);
  // An empty log leaves nothing to quote, so the exit status speaks for the run.
  return tail.empty() ? status.describe() : tail;
}

FfmpegStatus check_ffmpeg_available() {
  FfmpegStatus status;
  auto ffmpeg = locate_ffmpeg();
  if (!ffmpeg) {
    status.message = ffmpeg.error();
    return status;
  }
  // Set before ffprobe is looked for, so a half-complete install reports where ffmpeg is while
  // available stays false.
  status.ffmpeg_path = platform::path_to_text(*ffmpeg);
  if (locate_ffprobe()) {
    status.available = true;
    status.message = "FFmpeg and ffprobe are ready.";
  } else {
    status.message = "ffmpeg found but ffprobe is missing \u2014 install a full FFmpeg build.";
  }
  return status;
}

// Both files are checked before the path is stored, so a rejected choice leaves the earlier
// setting as it was. Spaces around a pasted path are trimmed first.
Result<FfmpegStatus> set_ffmpeg_executable_path(const std::string& path) {
  const std::string trimmed(trim_ascii(path));
  if (trimmed.empty()) return fail("Choose ffmpeg.");
  if (!names_file(trimmed)) return fail("File not found: " + trimmed);
  if (!names_file(beside(trimmed, kFfprobeName))) return fail("ffprobe must sit in the same folder as ffmpeg.");
  if (auto stored = store_ffmpeg_path(trimmed); !stored) return Error{stored.error()};
  // Looks everything up afresh instead of assuming success, so the page gets the state that later
  // calls will see; the saved path is the first place searched.
  return check_ffmpeg_available();
}

Result<ProbeResult> probe_media(ProbeCache& cache, const std::string& path) { return probe_media_cached(cache, path); }

Result<std::string> extract_audio(const std::string& path) {
  auto job_dir = make_job_temp_dir("extract");
  if (!job_dir) return Error{job_dir.error()};
  // The fixed name is enough because each call gets a job folder of its own, so two extractions do
  // not overwrite each other.
  fs::path wav = *job_dir / "audio.wav";
  if (auto extracted = extract_wav(path, wav); !extracted) return Error{extracted.error()};
  return platform::path_to_text(wav);
}

}  // namespace qv
