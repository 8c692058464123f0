// The address the preview plays the open video from. The shell answers it asynchronously; an answer for
// a video that is no longer the open one is dropped, so a slow answer can never replace the picture of
// the video opened after it.

export interface MediaSource {
  path: string | null;
  /** Null while the address is being asked for, when it failed, or outside the shell. */
  url: string | null;
  /** Why the video cannot be shown, as the status line says it. */
  error: string | null;
  /** The address has been asked for and not yet answered. */
  pending: boolean;
}

export const NO_SOURCE: MediaSource = Object.freeze({ path: null, url: null, error: null, pending: false });

/** The source as the view should show it for `path`, which may be newer than the last answer. */
export function sourceFor(source: MediaSource, path: string | null): MediaSource {
  if (source.path === path) return source;
  return { path, url: null, error: null, pending: path !== null };
}

export class MediaSourceTracker {
  private asked = 0;

  constructor(
    private readonly mediaUrl: (path: string) => Promise<string | null>,
    private readonly show: (source: MediaSource) => void,
    private readonly errorText: (error: unknown) => string = String,
  ) {}

  /** Asks for the address of `path` (none: no video); only the latest request is ever shown. */
  open(path: string | null): void {
    const request = ++this.asked;
    this.show({ path, url: null, error: null, pending: path !== null });
    if (path === null) return;
    this.mediaUrl(path).then(
      (url) => {
        if (request === this.asked) this.show({ path, url: url || null, error: null, pending: false });
      },
      (error) => {
        if (request === this.asked) this.show({ path, url: null, error: `Could not open the video: ${this.errorText(error)}`, pending: false });
      },
    );
  }

  /** Drops every answer still on its way. */
  close(): void {
    this.asked++;
  }
}

const MEDIA_ERRORS: Record<number, string> = {
  1: "loading was stopped",
  2: "a network error stopped the loading",
  3: "the video could not be decoded",
  4: "this file's format or codec cannot be played here",
};

/** The status line for a media element's load error (its code and message, when it gave any). */
export function mediaErrorText(code: number | null | undefined, message?: string | null): string {
  const reason = MEDIA_ERRORS[code ?? 0] ?? "it could not be loaded";
  const detail = message && message.trim() !== "" ? ` (${message.trim()})` : "";
  return `Could not play the video: ${reason}${detail}.`;
}
