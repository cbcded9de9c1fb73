// Writes text to the system clipboard through the browser; rejects when the browser
// refuses (WebKitGTK allows it during a click).
export async function copy_text_to_clipboard(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error('The clipboard cannot be written here');
  await navigator.clipboard.writeText(text);
}
