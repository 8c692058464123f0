// What the canvas views share: the size of an element's box, kept up to date, and a drawing surface
// sized to it at the device pixel ratio.
import { useLayoutEffect, useState, type RefObject } from "react";

export interface BoxSize {
  width: number;
  height: number;
}

/** The element's inner size in CSS pixels, measured again whenever it changes; `key` re-attaches to a new element. */
export function useBoxSize(element: RefObject<HTMLElement | null>, key?: unknown): BoxSize {
  const [box, setBox] = useState<BoxSize>({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const target = element.current;
    if (!target) return;
    const measure = () => setBox((old) => (old.width === target.clientWidth && old.height === target.clientHeight ? old : { width: target.clientWidth, height: target.clientHeight }));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(target);
    return () => observer.disconnect();
  }, [element, key]);
  return box;
}

/**
 * Sizes the canvas to the box times the device pixel ratio (1 when the page gives none), keeps its
 * displayed size at the box, and answers a cleared context that draws in CSS pixels; null when there is
 * nothing to draw on.
 */
export function prepareCanvas(canvas: HTMLCanvasElement | null, box: BoxSize): CanvasRenderingContext2D | null {
  const context = canvas?.getContext("2d");
  if (!canvas || !context || box.width <= 0 || box.height <= 0) return null;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.floor(box.width * ratio);
  const height = Math.floor(box.height * ratio);
  // Setting a size, even the same one, throws the surface away: only a new size does.
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    canvas.style.width = `${box.width}px`;
    canvas.style.height = `${box.height}px`;
  }
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, box.width, box.height);
  return context;
}
