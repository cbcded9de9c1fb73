// The accent colours offered by the general tab, in display order; the colour text is
// stored in accent_color exactly as written here.
export const ACCENT_PALETTE = [
  { name: 'Cobalt Blue', color: '#007AFF' },
  { name: 'Ruridi Violet', color: '#8B5CF6' },
  { name: 'Emerald Signal', color: '#10B981' },
  { name: 'Amber Flame', color: '#FF9500' },
  { name: 'Coral Crimson', color: '#F43F5E' },
] as const;

// Case-sensitive on purpose: "#007aff" (the default) marks no swatch.
export function is_active_accent(swatch: string, accent: string | null | undefined): boolean {
  return swatch === accent;
}
