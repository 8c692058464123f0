/** The progress strips' Cancel: "Cancelling…" and disabled once pressed, until the job has ended. */
export function CancelButton({ cancelling, onCancel }: { cancelling: boolean; onCancel(): void }) {
  return (
    <button
      type="button"
      disabled={cancelling}
      onClick={onCancel}
      className="shrink-0 rounded-md border border-neutral-700 px-2.5 py-0.5 text-xs hover:bg-neutral-800 disabled:opacity-50"
    >
      {cancelling ? "Cancelling…" : "Cancel"}
    </button>
  );
}
