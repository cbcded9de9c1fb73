// The release's notes as lines: one leading "-", "*" or "•" and the blanks after it go, empty
// lines go, and with nothing left the notes are a single generic line.
export function release_note_lines(body: string | null | undefined): string[] {
  const lines = (body ?? '')
    .split(/\r?\n|\r/)
    .map((line) => line.trim().replace(/^[-*•]\s*/, ''))
    .filter((line) => line.length > 0);
  return lines.length > 0 ? lines : ['Improvements and fixes.'];
}

// Whole percent of the package received, 0 while its size is unknown.
export function download_percent(received: number, total: number | null): number {
  if (!total) return 0;
  return Math.min(100, Math.round((received / total) * 100));
}
