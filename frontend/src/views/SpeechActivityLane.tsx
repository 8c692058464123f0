import { useLayoutEffect, useRef } from "react";
import { BAR_HEIGHT, barColor, laneBars, type SpeechLevels } from "../lib/speechLane";
import { prepareCanvas, useBoxSize } from "./canvasSurface";

export interface SpeechActivityLaneProps {
  data: SpeechLevels;
  durationMs: number;
  viewStartMs: number;
  viewDurationMs: number;
}

/** The speech levels in view as green bars on a canvas at the device pixel ratio. */
export function SpeechActivityLane({ data, durationMs, viewStartMs, viewDurationMs }: SpeechActivityLaneProps) {
  const lane = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useBoxSize(lane);

  useLayoutEffect(() => {
    const context = prepareCanvas(canvas.current, box);
    if (!context) return;
    const barHeight = BAR_HEIGHT * box.height;
    const top = (box.height - barHeight) / 2;
    for (const bar of laneBars(data, durationMs, viewStartMs, viewDurationMs, box.width)) {
      context.fillStyle = barColor(bar.level);
      context.fillRect(bar.x, top, bar.width, barHeight);
    }
  }, [box, data, durationMs, viewStartMs, viewDurationMs]);

  return (
    <div ref={lane} data-testid="speech-lane" aria-hidden="true" className="pointer-events-none absolute inset-x-0 top-0 overflow-hidden" style={{ height: "32%" }}>
      <canvas ref={canvas} className="block" />
    </div>
  );
}
