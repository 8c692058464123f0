#pragma once
// What recogniser tests run on: the real whisper-cli built by set-up, a fake one for faults on
// demand, scripted models generated once per build folder, and WAV files made with FFmpeg and
// espeak-ng inside the test's sandbox.
#include <filesystem>
#include <string>
#include <vector>

#include "media/whisper_run.h"

namespace qv::testing {

class Sandbox;

/// vendor/whisper/whisper-cli of the source tree.
std::filesystem::path real_recogniser();
/// The stand-in recogniser; FAKE_WHISPER_MODE picks its behaviour.
std::filesystem::path fake_recogniser();

/// A model whose recogniser output is exactly the cues of `script` ("first cue|second cue") in
/// every 30 s window. Generated on first use into the build folder and reused. `extra` are
/// further generator arguments ("--n-text-layer", "4").
std::filesystem::path scripted_model(const std::string& script, const std::string& preset = "small",
                                     const std::vector<std::string>& extra = {});
/// Links `model` into `folder` under `file_name` (the name decides the DTW preset and the
/// translation warning) and answers the link.
std::filesystem::path model_named(const std::filesystem::path& model, const std::filesystem::path& folder,
                                  const std::string& file_name);

/// 16 kHz mono 16-bit WAV files.
std::filesystem::path make_tone_wav(const std::filesystem::path& path, double seconds);
/// Spoken English from espeak-ng, repeated until it lasts at least `seconds`.
std::filesystem::path make_speech_wav(const std::filesystem::path& path, const std::string& words, double seconds);

/// A request for one run into `output_dir` (base "transcript", two threads, a fresh cancel flag).
WhisperRunRequest run_request(const std::filesystem::path& wav, const std::filesystem::path& model,
                              const std::filesystem::path& output_dir);

/// Services that start `recogniser` and accept every model file.
WhisperRunServices services_for(const std::filesystem::path& recogniser);

/// Points the sandbox at settings every recogniser run in a test needs (no gdb on a crash).
void prepare_recogniser_env(Sandbox& sandbox);

/// True while a process whose command line holds `argument` runs (a reaped process does not).
bool process_with_argument_runs(const std::string& argument);

}  // namespace qv::testing
