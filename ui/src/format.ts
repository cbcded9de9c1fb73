const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// The unit is chosen first and the value rounded after, so 1048575 reads "1024 KB".
export function format_bytes(bytes: number): string {
  if (bytes === 0) return '0 B';
  let exponent = 0;
  // Counting powers instead of taking logarithms keeps exact powers of 1024 exact.
  while (exponent < BYTE_UNITS.length - 1 && bytes >= 1024 ** (exponent + 1)) exponent++;
  const value = parseFloat((bytes / 1024 ** exponent).toFixed(1));
  return `${value} ${BYTE_UNITS[exponent]}`;
}

export function format_hotkey_label(hotkey: string | null | undefined): string {
  if (!hotkey) return '';
  return hotkey
    .replace(/META/gi, '⊞ Win')
    .replace(/CONTROL|CTRL/gi, 'Ctrl')
    .replace(/ALT/gi, 'Alt')
    .replace(/SHIFT/gi, 'Shift');
}

const KEYCAP_ALIASES: Record<string, string> = {
  META: 'Win',
  SUPER: 'Win',
  CMD: 'Win',
  COMMAND: 'Win',
  CONTROL: 'Ctrl',
  OPTION: 'Alt',
};

export function keycap_label(token: string): string {
  const upper = token.trim().toUpperCase();
  return KEYCAP_ALIASES[upper] ?? upper.charAt(0) + upper.slice(1).toLowerCase();
}
