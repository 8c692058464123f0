import { useEffect, useState } from "react";

// Work that can wait for the frame after this one: it runs in a task of its own once the next frame has
// been drawn, so the frame that answers the user's input carries only what that input shows at once.

/** Runs `work` after the next frame is painted; answers a function that cancels it if it has not run. */
export function afterNextPaint(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(work, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
}

/** False until the page's first frame has been painted, then true: for views the first frame does not show. */
export function useAfterFirstPaint(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => afterNextPaint(() => setPainted(true)), []);
  return painted;
}
