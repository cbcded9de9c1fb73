import { describe, expect, it, vi } from 'vitest';
import { Bridge, command_path, read_window_identity, type BackendEvent } from './bridge';
import { FakeBridge, until } from '../test/fake_bridge';

const KEY = 'ab'.repeat(32);

function connect(fake: FakeBridge, label = 'main'): Bridge {
  return new Bridge({ label, key: KEY }, fake.fetch);
}

describe('window identity', () => {
  it.each([
    [`#label=main&key=${KEY}`, { label: 'main', key: KEY }],
    [`#key=${KEY}&label=ruridi-pill`, { label: 'ruridi-pill', key: KEY }],
    ['#label=main', null],
    [`#key=${KEY}`, null],
    ['', null],
  ])('%s reads as %j', (fragment, identity) => {
    expect(read_window_identity(fragment)).toEqual(identity);
  });

  it('rejects every call when the page was opened without an identity', async () => {
    const fake = new FakeBridge();
    const bridge = new Bridge(null, fake.fetch);
    await expect(bridge.current_window_label()).rejects.toMatch(/without a window label/);
    await expect(bridge.invoke_command('get_config')).rejects.toMatch(/without a window label/);
    expect(fake.calls).toEqual([]);
  });
});

describe('invoke_command', () => {
  it('posts the arguments with the window key and resolves with the JSON reply', async () => {
    const fake = new FakeBridge().reply('/ipc/save_config', { status: 200, body: null });
    const config = { theme: 'light', hotkey: 'Ctrl+"</script>"\nनमस्ते' };
    await expect(connect(fake).invoke_command('save_config', { config })).resolves.toBeNull();
    expect(fake.calls).toEqual([
      { path: '/ipc/save_config', method: 'POST', authorization: `Bearer ${KEY}`, body: { config } },
    ]);
  });

  it('sends an empty object when the command takes no arguments', async () => {
    const fake = new FakeBridge().reply('/ipc/get_stats', { status: 200, body: { total_words: 3 } });
    await expect(connect(fake).invoke_command('get_stats')).resolves.toEqual({ total_words: 3 });
    expect(fake.calls[0].body).toEqual({});
  });

  it.each([
    [400, 'Command nope not found', 'Command nope not found'],
    [400, 'Command plugin:window|minimize not allowed by ACL', 'Command plugin:window|minimize not allowed by ACL'],
    [401, 'unauthorized', 'unauthorized'],
    [403, { not: 'a string' }, 'Command nope failed with HTTP 403: {"not":"a string"}'],
  ])('rejects a %d reply with its error text', async (status, body, text) => {
    const fake = new FakeBridge().reply('/ipc/nope', { status, body });
    await expect(connect(fake).invoke_command('nope')).rejects.toBe(text);
  });

  it('rejects with a text when the program cannot be reached', async () => {
    const bridge = new Bridge({ label: 'main', key: KEY }, () => Promise.reject(new TypeError('Failed to fetch')));
    await expect(bridge.invoke_command('get_config')).rejects.toMatch(/could not reach the program: TypeError: Failed to fetch/);
  });

  it.each([
    ['get_config', '/ipc/get_config'],
    ['plugin:window|minimize', '/ipc/plugin:window%7Cminimize'],
    ['a/b?c#d', '/ipc/a%2Fb%3Fc%23d'],
  ])('addresses %s as %s', (name, path) => {
    expect(command_path(name)).toBe(path);
  });
});

describe('subscribe_event', () => {
  it('resolves once the stream is open and hands each handler its payloads', async () => {
    const fake = new FakeBridge();
    const bridge = connect(fake);
    const updates: BackendEvent<unknown>[] = [];
    const volumes: unknown[] = [];
    await bridge.subscribe_event('config-updated', (event) => updates.push(event));
    await bridge.subscribe_event('audio-volume', (event) => volumes.push(event.payload));
    expect(fake.calls.filter((call) => call.path === '/events')).toEqual([
      { path: '/events', method: 'GET', authorization: `Bearer ${KEY}`, body: undefined },
    ]);

    // Chunk borders fall inside lines and inside a multi-byte character.
    fake.push('event: config-updated\nda', 'ta: {"theme":"light","hotkey":"न', 'मस्ते"}\n\n');
    fake.push('event: audio-volume\r\ndata: 0.5\r\n\r\n', 'event: hotkey-pressed\ndata: null\n\n');
    await until(() => volumes.length === 1, 'the volume event');
    expect(updates).toEqual([{ event: 'config-updated', payload: { theme: 'light', hotkey: 'नमस्ते' } }]);
    expect(volumes).toEqual([0.5]);
  });

  it('stops delivering after unsubscribing and closes the stream when nobody listens', async () => {
    const fake = new FakeBridge();
    const bridge = connect(fake);
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stop_first = await bridge.subscribe_event('history-updated', (event) => first.push(event.payload));
    const stop_second = await bridge.subscribe_event('history-updated', (event) => second.push(event.payload));
    stop_first();
    stop_first();
    fake.push('event: history-updated\ndata: null\n\n');
    await until(() => second.length === 1, 'the second handler');
    expect(first).toEqual([]);

    stop_second();
    expect(fake.streams).toHaveLength(0);
  });

  it('keeps the stream alive past a failing handler or data that is not JSON', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = new FakeBridge();
    const bridge = connect(fake);
    const seen: unknown[] = [];
    await bridge.subscribe_event('phase-change', () => {
      throw new Error('broken handler');
    });
    await bridge.subscribe_event('phase-change', (event) => seen.push(event.payload));
    fake.push('event: phase-change\ndata: {oops\n\n', 'event: phase-change\ndata: "inserting"\n\n');
    await until(() => seen.length === 1, 'the good event');
    expect(seen).toEqual(['inserting']);
  });

  it('rejects when the stream is refused, and a later subscription tries again', async () => {
    const fake = new FakeBridge();
    fake.events_status = 401;
    const bridge = connect(fake);
    await expect(bridge.subscribe_event('config-updated', () => {})).rejects.toBe('unauthorized');

    fake.events_status = 200;
    const seen: unknown[] = [];
    await bridge.subscribe_event('config-updated', (event) => seen.push(event.payload));
    fake.push('event: config-updated\ndata: {"theme":"dark"}\n\n');
    await until(() => seen.length === 1, 'the event after reconnecting');
  });

  it('reconnects after the program ends the stream', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.useFakeTimers();
    try {
      const fake = new FakeBridge();
      const bridge = connect(fake);
      const seen: unknown[] = [];
      await bridge.subscribe_event('history-updated', (event) => seen.push(event.payload));
      fake.end_streams();
      await vi.waitUntil(() => fake.calls.length === 1 && vi.getTimerCount() === 1);
      await vi.runOnlyPendingTimersAsync();
      await vi.waitUntil(() => fake.streams.length === 1);
      expect(fake.calls.map((call) => call.path)).toEqual(['/events', '/events']);
      fake.push('event: history-updated\ndata: null\n\n');
      await vi.waitUntil(() => seen.length === 1);
    } finally {
      vi.useRealTimers();
    }
  });
});
