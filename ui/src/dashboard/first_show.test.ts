import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke_command } from '../platform/bridge';
import { WAIT_MS } from '../test/settle';

vi.mock('../platform/bridge', () => ({ invoke_command: vi.fn() }));

beforeEach(() => {
  vi.resetModules();
  let answer = 0;
  vi.mocked(invoke_command).mockReset();
  vi.mocked(invoke_command).mockImplementation(async (name: string) =>
    (name === 'get_config' ? { theme: 'light', accent_color: '#ff9500', answer: ++answer } : null) as never,
  );
});

const names = () => vi.mocked(invoke_command).mock.calls.map(([name]) => name);

describe('the first showing of the dashboard', () => {
  it('themes and shows the window from the early settings, and hands them to the first load only', async () => {
    const { ask_settings_early, settings_reply, show_window_once } = await import('./first_show');
    ask_settings_early();
    const first = await settings_reply();
    await vi.waitFor(() => expect(names()).toContain('show_window'), { timeout: WAIT_MS });
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(first).toMatchObject({ answer: 1 });
    expect(await settings_reply()).toMatchObject({ answer: 2 });
    show_window_once();
    expect(names()).toEqual(['get_config', 'show_window', 'get_config']);
  });
});
