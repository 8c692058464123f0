/**
 * One of a few texts, or none, in a room as large as the largest of them: the texts share one grid
 * cell and only the one shown is visible, so what follows stays where it is when the text changes or
 * goes (a control below a warning would otherwise move away from a pointer heading for it).
 */
export function KeptRoom({ shown, texts, className }: { shown: string | null; texts: readonly string[]; className: string }) {
  return (
    <div className="grid">
      {texts.map((text) => (
        <p key={text} className={`${className} [grid-area:1/1] ${text === shown ? "" : "invisible"}`} aria-hidden={text !== shown}>
          {text}
        </p>
      ))}
    </div>
  );
}
