import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, until } from '../test/fake_bridge';
import { settle } from '../test/settle';
import { import_app_before_tests } from '../test/warm_app';

import_app_before_tests();

const KEY = 'be'.repeat(32);
const ONBOARDED = { accent_color: '#8B5CF6', has_onboarded: true };

// Fake clocks only for the pill's own timers; the waits below run on setImmediate.
function use_fake_clock() {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
}

async function open_pill(config: object = ONBOARDED) {
  const fake = new FakeBridge()
    .reply('/ipc/get_config', { status: 200, body: config })
    .reply('/ipc/resize_pill_window', { status: 200, body: null })
    .reply('/ipc/start_recording', { status: 200, body: null })
    .reply('/ipc/stop_recording', { status: 200, body: null });
  window.location.hash = `#label=ruridi-pill&key=${KEY}`;
  vi.stubGlobal('fetch', fake.fetch);
  vi.resetModules();
  const { App } = await import('../App');
  render(<App />);
  const pill = await screen.findByTestId('pill');
  // The settings and every subscription share one stream. The App's own subscription may open
  // it before the overlay's are made; those come in the commit whose effects ask for the first
  // resize, so events pushed after it reach them.
  await until(
    () => fake.streams.length === 1 && pill.dataset.accent === '#8B5CF6' && calls(fake, '/ipc/resize_pill_window').length > 0,
    'the settings, the stream and the subscriptions',
  );
  use_fake_clock();
  return { fake, pill };
}

type Sent = [string, unknown];

async function send(fake: FakeBridge, pill: HTMLElement, events: Sent[], state: string) {
  act(() => fake.push(...events.map(([name, payload]) => `event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`)));
  await settle(() => pill.dataset.state === state, `the state ${state}`);
}

function label(): string | null {
  return screen.queryByTestId('pill-label')?.textContent ?? null;
}

function badge(): string | null {
  return screen.queryByTestId('pill-engine')?.textContent ?? null;
}

function calls(fake: FakeBridge, path: string) {
  return fake.calls.filter((call) => call.path === path).map((call) => call.body);
}

function advance(ms: number) {
  act(() => vi.advanceTimersByTime(ms));
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('pill overlay', () => {
  it('follows a dictation from the key press to idle, resizing only between idle and active', async () => {
    const { fake, pill } = await open_pill();
    expect(pill.dataset.state).toBe('idle');
    expect(label()).toBeNull();

    await send(fake, pill, [['hotkey-pressed', null]], 'recording');
    expect(label()).toBe('0:00');
    expect(screen.getByTitle('Stop recording')).toBeTruthy();
    // Recording follows the accent; the other phases keep their own colours.
    expect(screen.getByTestId('pill-icon').style.background).toBe('rgb(139, 92, 246)');
    expect((screen.getByTestId('pill-waveform').children[0] as HTMLElement).style.background).toBe('rgb(139, 92, 246)');
    advance(2000);
    expect(label()).toBe('0:02');

    act(() => fake.push('event: audio-volume\ndata: 1\n\n'));
    await settle(() => screen.getAllByTestId('pill-waveform')[0].children[0].getAttribute('data-height') === '22', 'bars');
    const heights = [...screen.getByTestId('pill-waveform').children].map((bar) => Number(bar.getAttribute('data-height')));
    expect(heights[11]).toBeCloseTo(17.3, 1);

    await send(fake, pill, [['hotkey-released', null]], 'transcribing');
    expect(label()).toBe('Transcribing');
    expect(screen.getByTestId('pill-icon').style.background).toBe('rgb(0, 122, 255)');
    expect(screen.queryByTitle('Stop recording')).toBeNull();
    await send(fake, pill, [['phase-change', 'cleaning']], 'cleaning');
    await send(fake, pill, [['phase-change', 'inserting']], 'inserting');
    expect(label()).toBe('Inserting');

    await send(fake, pill, [['transcription-result', { text: ' Hello there ', engine: 'GPU' }]], 'inserting');
    await settle(() => badge() === 'GPU', 'the engine badge');
    expect(screen.getByTestId('pill-engine').className).toContain('pill-engine-gpu');
    advance(1499);
    expect(pill.dataset.state).toBe('inserting');
    advance(1);
    await settle(() => pill.dataset.state === 'idle', 'idle');

    // Appearing, leaving idle and returning; the phases in between ask nothing.
    await settle(() => calls(fake, '/ipc/resize_pill_window').length === 3, 'the last resize');
    expect(calls(fake, '/ipc/resize_pill_window')).toEqual([
      { width: 80, height: 36 },
      { width: 210, height: 36 },
      { width: 80, height: 36 },
    ]);
  });

  it.each<{ name: string; events: Sent[]; state: string; text: string | null; engine: string | null; idle_after: number | null }>([
    {
      name: 'an empty result goes to idle at once',
      events: [['hotkey-pressed', null], ['hotkey-released', null], ['transcription-result', { text: '  ', engine: 'CPU' }]],
      state: 'idle',
      text: null,
      engine: null,
      idle_after: null,
    },
    {
      name: 'an error shows for 2000 ms',
      events: [['hotkey-pressed', null], ['hotkey-released', null], ['transcription-error', 'No speech detected']],
      state: 'error',
      text: 'Error',
      engine: null,
      idle_after: 2000,
    },
    {
      name: 'a result without rewriting keeps transcribing with a grey badge',
      events: [['hotkey-pressed', null], ['hotkey-released', null], ['transcription-result', { text: 'hi', engine: 'cpu' }]],
      state: 'transcribing',
      text: 'Transcribing',
      engine: 'CPU',
      idle_after: 1500,
    },
    {
      name: 'an unknown phase looks idle but stays wide',
      events: [['hotkey-pressed', null], ['phase-change', 'polishing']],
      state: 'polishing',
      text: 'Idle',
      engine: null,
      idle_after: null,
    },
  ])('$name', async ({ events, state, text, engine, idle_after }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { fake, pill } = await open_pill();
    await send(fake, pill, events, state);
    await settle(() => badge() === engine, 'the badge');
    expect(label()).toBe(text);
    if (state !== 'idle') expect(calls(fake, '/ipc/resize_pill_window').at(-1)).toEqual({ width: 210, height: 36 });
    if (idle_after !== null) {
      advance(idle_after - 1);
      expect(pill.dataset.state).toBe(state);
      advance(1);
      expect(pill.dataset.state).toBe('idle');
    }
  });

  it('times the return to idle from the latest result or error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { fake, pill } = await open_pill();
    await send(fake, pill, [['hotkey-pressed', null], ['hotkey-released', null]], 'transcribing');
    await send(fake, pill, [['transcription-result', { text: 'done', engine: 'GPU' }]], 'transcribing');
    advance(1000);
    await send(fake, pill, [['transcription-error', 'Paste failed']], 'error');
    advance(1999);
    expect(pill.dataset.state).toBe('error');
    advance(1);
    expect(pill.dataset.state).toBe('idle');

    // A new press cancels the pending timer and clears the engine.
    await send(fake, pill, [['hotkey-pressed', null], ['hotkey-released', null]], 'transcribing');
    await send(fake, pill, [['transcription-result', { text: 'again', engine: 'GPU' }]], 'transcribing');
    await send(fake, pill, [['hotkey-pressed', null]], 'recording');
    advance(5000);
    expect(pill.dataset.state).toBe('recording');
    expect(label()).toBe('0:05');
    await send(fake, pill, [['hotkey-released', null]], 'transcribing');
    expect(badge()).toBeNull();
  });

  it('starts and stops a recording from a click, and the stop button stops only', async () => {
    const { fake, pill } = await open_pill();
    fireEvent.click(pill);
    expect(pill.dataset.state).toBe('recording');
    await settle(() => calls(fake, '/ipc/start_recording').length === 1, 'start_recording');

    fireEvent.click(pill);
    expect(pill.dataset.state).toBe('transcribing');
    await settle(() => calls(fake, '/ipc/stop_recording').length === 1, 'stop_recording');

    // Clicking a busy phase changes nothing, not even the commands.
    fireEvent.click(pill);
    expect(pill.dataset.state).toBe('transcribing');

    await send(fake, pill, [['hotkey-pressed', null]], 'recording');
    fireEvent.click(screen.getByTitle('Stop recording'));
    expect(pill.dataset.state).toBe('transcribing');
    await settle(() => calls(fake, '/ipc/stop_recording').length === 2, 'the second stop_recording');
    expect(calls(fake, '/ipc/start_recording')).toEqual([{}]);
  });

  it('keeps the last state with its badge when clicked while a result lingers', async () => {
    const { fake, pill } = await open_pill();
    await send(fake, pill, [['hotkey-pressed', null], ['hotkey-released', null], ['phase-change', 'inserting']], 'inserting');
    await send(fake, pill, [['transcription-result', { text: 'kept', engine: 'CPU' }]], 'inserting');
    await settle(() => badge() === 'CPU', 'the engine badge');
    fireEvent.click(pill);
    advance(10_000);
    expect(pill.dataset.state).toBe('inserting');
    expect(badge()).toBe('CPU');
  });

  it('logs a failing recording command and keeps the new state', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { fake, pill } = await open_pill();
    fake.reply('/ipc/start_recording', { status: 400, body: 'no microphone' });
    fireEvent.click(pill);
    await settle(() => logged.mock.calls.some((args) => String(args[1]) === 'no microphone'), 'the logged failure');
    expect(pill.dataset.state).toBe('recording');
  });

  it('ignores dictation events until onboarding is complete, and resets when it changes', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { fake, pill } = await open_pill({ accent_color: '#8B5CF6', has_onboarded: false });
    act(() =>
      fake.push(
        'event: hotkey-pressed\ndata: null\n\n',
        'event: phase-change\ndata: "cleaning"\n\n',
        'event: transcription-error\ndata: "too short"\n\n',
      ),
    );
    await settle(() => logged.mock.calls.some((args) => args[0] === 'Transcription error:'), 'the logged error');
    expect(pill.dataset.state).toBe('idle');

    act(() => fake.push('event: config-updated\ndata: {"accent_color":"#8B5CF6","has_onboarded":true}\n\n'));
    await send(fake, pill, [['hotkey-pressed', null], ['phase-change', 'cleaning']], 'cleaning');
    await send(fake, pill, [['transcription-result', { text: 'x', engine: 'GPU' }]], 'cleaning');
    await settle(() => badge() === 'GPU', 'the badge');

    act(() => fake.push('event: config-updated\ndata: {"accent_color":"#8B5CF6","has_onboarded":false}\n\n'));
    await settle(() => pill.dataset.state === 'idle', 'the reset');
    act(() => fake.push('event: config-updated\ndata: {"accent_color":"#8B5CF6","has_onboarded":true}\n\n'));
    await send(fake, pill, [['phase-change', 'inserting']], 'inserting');
    expect(badge()).toBeNull();
  });
});
