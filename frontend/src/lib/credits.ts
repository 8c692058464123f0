// The outside projects the About dialog credits, in the order it lists them.

export interface Credit {
  name: string;
  license: string;
  role: string;
  url: string;
}

export const CREDITS: readonly Credit[] = [
  { name: "whisper.cpp", license: "MIT", role: "Local speech-to-text (CLI sidecar)", url: "https://github.com/ggml-org/whisper.cpp" },
  { name: "OpenAI Whisper", license: "MIT", role: "Acoustic model architecture (GGML weights)", url: "https://github.com/openai/whisper" },
  { name: "FFmpeg", license: "LGPL/GPL", role: "Audio extract, probe, burn-in export", url: "https://ffmpeg.org" },
  { name: "Silero VAD", license: "MIT", role: "Speech activity detection (optional ONNX)", url: "https://github.com/snakers4/silero-vad" },
  { name: "Opus-MT", license: "MIT", role: "Offline Chinese→English translation model", url: "https://github.com/Helsinki-NLP/Opus-MT" },
  { name: "CTranslate2", license: "MIT", role: "Offline translation runtime", url: "https://github.com/OpenNMT/CTranslate2" },
  // The shell is our own layer over GTK and WebKitGTK, so those are the projects to credit here.
  { name: "WebKitGTK", license: "LGPL/BSD", role: "Desktop shell (WebKitGTK)", url: "https://webkitgtk.org" },
  { name: "React", license: "MIT", role: "Editor UI", url: "https://react.dev" },
  { name: "Vite", license: "MIT", role: "Frontend build", url: "https://vite.dev" },
];
