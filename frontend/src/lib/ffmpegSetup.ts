// Finding FFmpeg: its status as the back end sees it, and pointing the back end at an ffmpeg the user
// picks. The setup wizard and the Models tab both offer it, so a user who skipped it can still fix it.
import type { OpenDialogOptions } from "../bridge";
import type { Backend } from "./backend";
import { LOCATE_FFMPEG } from "./fileDialogs";

export interface FfmpegStatus {
  available: boolean;
  ffmpegPath: string | null;
  message: string;
}

export type FfmpegAnswer = { status: FfmpegStatus } | { error: string };

const errorText = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));

function statusOf(answer: unknown): FfmpegStatus {
  const record = (answer ?? {}) as Partial<FfmpegStatus>;
  return {
    available: record.available === true,
    ffmpegPath: typeof record.ffmpegPath === "string" ? record.ffmpegPath : null,
    message: typeof record.message === "string" ? record.message : "",
  };
}

export async function checkFfmpeg(backend: Backend): Promise<FfmpegAnswer> {
  try {
    return { status: statusOf(await backend.invoke("check_ffmpeg_available")) };
  } catch (error) {
    return { error: errorText(error) };
  }
}

/** Asks for the ffmpeg program and hands it to the back end; null when the user picked nothing. */
export async function locateFfmpeg(
  backend: Backend,
  pickOpenPath: (options: OpenDialogOptions) => Promise<string | null>,
): Promise<FfmpegAnswer | null> {
  try {
    const path = await pickOpenPath(LOCATE_FFMPEG);
    if (!path) return null;
    return { status: statusOf(await backend.invoke("set_ffmpeg_executable_path", { path })) };
  } catch (error) {
    return { error: errorText(error) };
  }
}
