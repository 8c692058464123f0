/*
 * Plugs the offline translator into the pipeline's default transcription steps, replacing two of
 * them with versions that can translate. The codec parses the SRT text afresh for reading and for
 * writing, so it keeps no state between the two calls.
 */
#include "app/transcription_steps.h"

#include "media/cjk_cleanup.h"
#include "media/srt.h"
#include "translation/offline_translate.h"

namespace qv {

CueTextCodec srt_cue_text_codec() {
  return CueTextCodec{
      .read_texts =
          [](std::string_view srt) {
            std::vector<std::string> texts;
            for (SrtCue& cue : parse_srt(srt)) texts.push_back(std::move(cue.text));
            return texts;
          },
      .write_texts =
          [](std::string_view srt, const std::vector<std::string>& texts) {
            std::vector<SrtCue> cues = parse_srt(srt);
            // Texts pair with cues by position and only the text changes. With three cues and two
            // texts, the third cue keeps its own text.
            for (std::size_t at = 0; at < cues.size() && at < texts.size(); ++at) cues[at].text = texts[at];
            return write_srt(cues);
          },
  };
}

TranscriptionSteps app_transcription_steps() {
  TranscriptionSteps steps = default_transcription_steps();
  steps.clean_english_cues = [](const CueRepairRequest& request) {
    return clean_english_cues(request, [](const std::string& text, const CancelFlag& cancel) {
      return translate_offline(text, "zh", "en", cancel);
    });
  };
  steps.translate_srt = [](const std::string& srt, const std::string& from, const std::string& to,
                           const CancelFlag& cancel) { return translate_srt(srt, from, to, cancel, srt_cue_text_codec()); };
  return steps;
}

}  // namespace qv
