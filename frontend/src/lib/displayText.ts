// Texts the page shows in one line and its tooltip: the status line, the progress strips. They come
// from the back end, whose messages quote programs and servers; however long one is, the page must
// stay responsive and a tooltip must fit on the screen.

/** The most characters (UTF-16 units) a status text or tooltip keeps. */
export const DISPLAY_TEXT_MAX = 2000;

const CUT_MARK = " … ";

const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/**
 * `text` when it fits; else its beginning (what failed) and its end (the last lines, why), with
 * " … " between them, `max` units in all. Characters outside the basic plane are never split.
 */
export function capDisplayText(text: string, max = DISPLAY_TEXT_MAX): string {
  if (text.length <= max) return text;
  const room = max - CUT_MARK.length;
  let headEnd = Math.ceil(room / 2);
  if (isLowSurrogate(text.charCodeAt(headEnd))) headEnd -= 1;
  let tailStart = text.length - (room - Math.ceil(room / 2));
  if (isLowSurrogate(text.charCodeAt(tailStart))) tailStart += 1;
  return text.slice(0, headEnd) + CUT_MARK + text.slice(tailStart);
}
