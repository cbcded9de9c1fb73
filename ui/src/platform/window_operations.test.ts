import { afterEach, describe, expect, it, vi } from 'vitest';
import { command_path } from './bridge';
import { FakeBridge } from '../test/fake_bridge';

const KEY = 'ab'.repeat(32);
const REFUSED = (name: string) => ({ status: 400, body: `Command ${name} not allowed by ACL` });

async function load(fake: FakeBridge) {
  window.location.hash = `#label=main&key=${KEY}`;
  vi.stubGlobal('fetch', fake.fetch);
  vi.resetModules();
  return import('./window_operations');
}

function paths(fake: FakeBridge): string[] {
  return fake.calls.map((call) => call.path);
}

afterEach(() => vi.unstubAllGlobals());

describe('window operations', () => {
  it.each([
    ['minimize_window', 'plugin:window|minimize'],
    ['start_window_drag', 'plugin:window|start_dragging'],
    ['close_window', 'plugin:window|close'],
  ] as const)('%s falls back to %s, and a refused fallback is ignored', async (command, fallback) => {
    const operation = { minimize_window: 'minimize_window', start_window_drag: 'start_window_dragging', close_window: 'close_window' }[command];
    const working = new FakeBridge().reply(command_path(command), { status: 200, body: null });
    const ops = await load(working);
    await (ops as unknown as Record<string, () => Promise<void>>)[operation]();
    expect(paths(working)).toEqual([command_path(command)]);

    const failing = new FakeBridge().reply(command_path(command), { status: 400, body: 'no window' }).reply(command_path(fallback), REFUSED(fallback));
    const again = await load(failing);
    await expect((again as unknown as Record<string, () => Promise<void>>)[operation]()).resolves.toBeUndefined();
    expect(paths(failing)).toEqual([command_path(command), command_path(fallback)]);
  });

  it('flips the shown maximized state, or reads it again after the fallback', async () => {
    const ops = await load(new FakeBridge().reply('/ipc/toggle_maximize_window', { status: 200, body: null }));
    expect(await ops.toggle_maximize_window(false)).toBe(true);
    expect(await ops.toggle_maximize_window(true)).toBe(false);

    const fallback = await load(
      new FakeBridge()
        .reply('/ipc/toggle_maximize_window', { status: 400, body: 'no window' })
        .reply(command_path('plugin:window|toggle_maximize'), { status: 200, body: null })
        .reply(command_path('plugin:window|is_maximized'), { status: 200, body: true }),
    );
    expect(await fallback.toggle_maximize_window(false)).toBe(true);

    const refused = await load(
      new FakeBridge()
        .reply('/ipc/toggle_maximize_window', { status: 400, body: 'no window' })
        .reply(command_path('plugin:window|toggle_maximize'), REFUSED('plugin:window|toggle_maximize')),
    );
    expect(await refused.toggle_maximize_window(false)).toBeNull();
  });
});
