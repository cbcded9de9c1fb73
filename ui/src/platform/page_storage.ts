// The browser's storage for the page. Storage can be switched off or full; reads then
// give null and writes report false, and nothing throws.

export function read_stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function write_stored(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// Empties local and session storage, as a factory reset wants.
export function clear_page_storage(): void {
  for (const storage of [() => window.localStorage, () => window.sessionStorage]) {
    try {
      storage().clear();
    } catch {
      // Storage that cannot be reached holds nothing to clear.
    }
  }
}
