const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** A byte count for people: "512 B", "1.5 KB", "74.2 MB", "1.62 GB". */
export function formatBytes(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}
