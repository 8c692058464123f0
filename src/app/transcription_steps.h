#pragma once
// The transcription job as the program runs it: the pipeline's own stages, with the translation
// subsystem handed in for the offline step of the English clean-up and for the secondary language.
#include "media/transcribe_job.h"
#include "translation/transcript_translation.h"

namespace qv {

/// The cue texts of SRT text, read and written by the pipeline's SRT reader and writer.
CueTextCodec srt_cue_text_codec();

TranscriptionSteps app_transcription_steps();

}  // namespace qv
