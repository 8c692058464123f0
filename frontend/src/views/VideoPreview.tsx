import { memo, useEffect, useRef, useState } from "react";
import { errorText, mediaUrl } from "../bridge";
import type { SeekRequest } from "../lib/mainWindow";

export interface VideoPreviewProps {
  videoPath: string | null;
  /** The open video is being probed. */
  loading: boolean;
  seekRequest: SeekRequest | null;
  onTimeUpdate(ms: number): void;
}

/** The open video in a plain player, played from the shell's media address. */
export const VideoPreview = memo(function VideoPreview({ videoPath, loading, seekRequest, onTimeUpdate }: VideoPreviewProps) {
  const video = useRef<HTMLVideoElement>(null);
  const [source, setSource] = useState<{ path: string; url: string | null; error: string | null } | null>(null);

  useEffect(() => {
    if (!videoPath) return;
    let live = true;
    mediaUrl(videoPath).then(
      (url) => live && setSource({ path: videoPath, url, error: null }),
      (error) => live && setSource({ path: videoPath, url: null, error: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [videoPath]);

  useEffect(() => {
    if (seekRequest && video.current) video.current.currentTime = seekRequest.ms / 1000;
  }, [seekRequest]);

  const current = source?.path === videoPath ? source : null;
  return (
    <div className="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden rounded-lg border border-neutral-800 bg-black">
      {current?.url ? (
        <video
          data-testid="video"
          ref={video}
          src={current.url}
          controls
          preload="metadata"
          className="max-h-full max-w-full"
          onTimeUpdate={(event) => onTimeUpdate(Math.round(event.currentTarget.currentTime * 1000))}
          onSeeked={(event) => onTimeUpdate(Math.round(event.currentTarget.currentTime * 1000))}
        />
      ) : (
        <span className="text-sm text-neutral-600">{current?.error ?? (videoPath ? "" : "No video open.")}</span>
      )}
      {loading ? <span className="absolute right-3 top-3 text-xs text-neutral-400">Loading…</span> : null}
    </div>
  );
});
