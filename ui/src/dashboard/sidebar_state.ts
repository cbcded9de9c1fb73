import { read_stored, write_stored } from '../platform/page_storage';

export const SIDEBAR_COLLAPSED_KEY = 'velmorin_sidebar_collapsed';

// Only the stored text "true" collapses the sidebar; anything else, or no storage, keeps
// it expanded.
export function read_sidebar_collapsed(): boolean {
  return read_stored(SIDEBAR_COLLAPSED_KEY) === 'true';
}

export function store_sidebar_collapsed(collapsed: boolean): void {
  write_stored(SIDEBAR_COLLAPSED_KEY, collapsed ? 'true' : 'false');
}
