/** The progress strips' Cancel: "Cancelling…" and disabled once pressed, until the job has ended. */
export function CancelButton({ cancelling, onCancel }: { cancelling: boolean; onCancel(): void }) {
  return (
    <button
      type="button"
      disabled={cancelling}
      onClick={onCancel}
      className="rounded-md border border-neutral-700 px-3 py-1 text-sm hover:bg-neutral-800 disabled:opacity-50"
    >
      {cancelling ? "Cancelling…" : "Cancel"}
    </button>
  );
}
