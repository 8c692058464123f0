import { useLayoutEffect, useRef, useState } from "react";
import { BAR_HEIGHT, barColor, laneBars, type SpeechLevels } from "../lib/speechLane";

export interface SpeechActivityLaneProps {
  data: SpeechLevels;
  durationMs: number;
  viewStartMs: number;
  viewDurationMs: number;
}

/** The speech levels in view as green bars on a canvas at the device pixel ratio. */
export function SpeechActivityLane({ data, durationMs, viewStartMs, viewDurationMs }: SpeechActivityLaneProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });

  useLayoutEffect(() => {
    const element = canvas.current?.parentElement;
    if (!element) return;
    const measure = () => setBox({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const surface = canvas.current;
    const context = surface?.getContext("2d");
    if (!surface || !context || box.width <= 0 || box.height <= 0) return;
    const ratio = window.devicePixelRatio || 1;
    surface.width = Math.floor(box.width * ratio);
    surface.height = Math.floor(box.height * ratio);
    surface.style.width = `${box.width}px`;
    surface.style.height = `${box.height}px`;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, box.width, box.height);
    const barHeight = BAR_HEIGHT * box.height;
    const top = (box.height - barHeight) / 2;
    for (const bar of laneBars(data, durationMs, viewStartMs, viewDurationMs, box.width)) {
      context.fillStyle = barColor(bar.level);
      context.fillRect(bar.x, top, bar.width, barHeight);
    }
  }, [box, data, durationMs, viewStartMs, viewDurationMs]);

  return (
    <div data-testid="speech-lane" aria-hidden="true" className="pointer-events-none absolute inset-x-0 top-0" style={{ height: "32%" }}>
      <canvas ref={canvas} className="block" />
    </div>
  );
}
