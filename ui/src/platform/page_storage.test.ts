import { afterEach, describe, expect, it, vi } from 'vitest';
import { clear_page_storage, read_stored, write_stored } from './page_storage';

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe('page storage', () => {
  it('reads what it wrote and clears both storages', () => {
    expect(write_stored('velmorin_sidebar_collapsed', 'true')).toBe(true);
    sessionStorage.setItem('other', '1');
    expect(read_stored('velmorin_sidebar_collapsed')).toBe('true');
    clear_page_storage();
    expect(read_stored('velmorin_sidebar_collapsed')).toBeNull();
    expect(sessionStorage.length).toBe(0);
  });

  it('answers null and false instead of throwing when storage is refused', () => {
    const denied = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(denied);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(denied);
    vi.spyOn(Storage.prototype, 'clear').mockImplementation(denied);
    expect(read_stored('key')).toBeNull();
    expect(write_stored('key', 'value')).toBe(false);
    expect(() => clear_page_storage()).not.toThrow();
    vi.restoreAllMocks();
  });
});
