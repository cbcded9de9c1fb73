import assert from 'node:assert/strict';
import { setTimeout as pause } from 'node:timers/promises';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { open_page, WAIT_MS } from './support/browser.mjs';
import { ONBOARDED_CONFIG, write_json } from './support/data_folder.mjs';
import { start_bridge_stand_in } from './support/bridge_stand_in.mjs';
import { browser_suite, program_suite } from './support/suites.mjs';

const ACCENT = '#8B5CF6';
const POLL_MS = 25;

// Reads the overlay as drawn: the body's box, its label, badge and bars.
function read_pill(page) {
  return page.evaluate(() => {
    const body = document.querySelector('[data-testid="pill"]');
    if (!body) return null;
    const box = body.getBoundingClientRect();
    const text = (id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null;
    const bars = [...document.querySelectorAll('[data-testid="pill-waveform"] > *')];
    return {
      state: body.dataset.state,
      accent: body.dataset.accent,
      width: Math.round(box.width),
      height: Math.round(box.height),
      border: getComputedStyle(body).borderTopColor,
      label: text('pill-label'),
      engine: text('pill-engine'),
      ready: body.textContent === 'Ready',
      stop: document.querySelector('[title="Stop recording"]') !== null,
      bars: bars.map((bar) => Math.round(bar.getBoundingClientRect().height * 10) / 10),
      markup: body.querySelectorAll('img, b').length,
    };
  });
}

// Waits on a condition with a generous deadline; `what` may describe the last thing seen.
async function until(condition, what) {
  const deadline = Date.now() + WAIT_MS;
  while (!(await condition())) {
    if (Date.now() > deadline) assert.fail(typeof what === 'function' ? what() : `timed out waiting for ${what}`);
    await pause(POLL_MS);
  }
}

// `advance_ms`: moves the page clock on before each look, for what needs an event to arrive
// first and then time to pass (the event's arrival cannot be seen from here).
async function until_pill(page, expected, what, { advance_ms = 0 } = {}) {
  let seen;
  const matches = () => Object.entries(expected).every(([key, value]) => JSON.stringify(seen[key]) === JSON.stringify(value));
  await until(
    async () => {
      if (advance_ms > 0) await page.clock.runFor(advance_ms);
      return (seen = await read_pill(page)) !== null && matches();
    },
    () => `${what}: expected ${JSON.stringify(expected)}, saw ${JSON.stringify(seen)}`,
  );
  return seen;
}

async function click_at(page, selector) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

describe('the overlay against a bridge that sends exact events', () => {
  const suite = browser_suite();
  let bridge;
  let page;

  beforeEach(async () => {
    bridge = await start_bridge_stand_in({
      label: 'ruridi-pill',
      replies: {
        get_config: () => ({ accent_color: ACCENT, has_onboarded: true }),
        resize_pill_window: () => null,
        start_recording: () => null,
        stop_recording: () => null,
      },
    });
    // The clock stands still from the start: only runFor moves timers and animations.
    page = await open_page(suite.browser, bridge.url, { before_load: (fresh) => fresh.clock.install() });
    await page.clock.pauseAt(Date.now() + 60_000);
    await until(() => bridge.stream_count() === 1 && bridge.calls_of('get_config').length === 1, 'the page to connect');
    await until_pill(page, { accent: ACCENT, state: 'idle' }, 'the settings');
  });
  afterEach(async () => {
    await page?.close();
    await bridge?.close();
  });

  it('runs a dictation: line, bar with time and level, phases, badge, and back to the line', async () => {
    await page.clock.runFor(500);
    await until_pill(page, { width: 38, height: 6, label: null }, 'the idle line');
    await page.mouse.move(640, 360);
    await page.clock.runFor(500);
    await until_pill(page, { width: 76, height: 32, ready: true }, 'the hovered pill');
    await page.mouse.move(-1, -1);

    bridge.emit('hotkey-pressed', null);
    await until_pill(page, { state: 'recording', label: '0:00', stop: true }, 'recording');
    await page.clock.runFor(1000);
    const recording = await until_pill(page, { width: 210, height: 34, label: '0:01' }, 'the widened pill');
    assert.equal(recording.border, 'rgba(139, 92, 246, 0.333)');

    bridge.emit('audio-volume', 1);
    await until_pill(page, { bars: [22, 22, 22, 22, 22, 22, 22, 22, 15.5, 7.8, 8.4, 17.3] }, 'the live bars', {
      advance_ms: 250,
    });

    bridge.emit('hotkey-released', null);
    await until_pill(page, { state: 'transcribing', label: 'Transcribing', stop: false }, 'transcribing');
    bridge.emit('phase-change', 'cleaning');
    await until_pill(page, { label: 'Cleaning' }, 'cleaning');
    bridge.emit('phase-change', 'inserting');
    await until_pill(page, { label: 'Inserting' }, 'inserting');
    bridge.emit('transcription-result', { text: 'Hello there', engine: 'GPU' });
    await until_pill(page, { label: 'Inserting', engine: 'GPU' }, 'the engine badge');
    await page.clock.runFor(1499);
    await until_pill(page, { state: 'inserting' }, 'the result lingering');
    await page.clock.runFor(1);
    await until_pill(page, { state: 'idle', label: null }, 'idle again');
    await page.clock.runFor(1000);
    await until_pill(page, { width: 38, height: 6 }, 'the line again');

    assert.deepEqual(bridge.calls_of('resize_pill_window'), [
      { width: 80, height: 36 },
      { width: 210, height: 36 },
      { width: 80, height: 36 },
    ]);
    assert.deepEqual(page.failures, []);
  });

  it('shows an error for 2000 ms after the latest result', async () => {
    bridge.emit('hotkey-pressed', null);
    bridge.emit('hotkey-released', null);
    bridge.emit('transcription-result', { text: 'done', engine: 'CPU' });
    await until_pill(page, { state: 'transcribing', engine: 'CPU' }, 'the result');
    await page.clock.runFor(1000);
    bridge.emit('transcription-error', 'The speech engine failed');
    await until_pill(page, { state: 'error', label: 'Error' }, 'the error');
    await page.clock.runFor(1999);
    await until_pill(page, { state: 'error' }, 'the error lingering');
    await page.clock.runFor(1);
    await until_pill(page, { state: 'idle' }, 'idle after the error');
  });

  it('starts and stops a recording by click and by the stop button', async () => {
    await click_at(page, '[data-testid="pill"]');
    await until_pill(page, { state: 'recording' }, 'recording after the click');
    await until(() => bridge.calls_of('start_recording').length === 1, 'start_recording');
    await page.clock.runFor(1000);

    await click_at(page, '[title="Stop recording"]');
    await until_pill(page, { state: 'transcribing' }, 'transcribing after the stop button');
    await until(() => bridge.calls_of('stop_recording').length === 1, 'stop_recording');
    assert.equal(bridge.calls_of('start_recording').length, 1);
  });

  it('shows text from the program as text', async () => {
    bridge.emit('hotkey-pressed', null);
    bridge.emit('phase-change', '<img src=x onerror="window.injected=1">');
    bridge.emit('transcription-result', { text: 'x', engine: '<b>gpu</b>' });
    await until_pill(page, { label: 'Idle', engine: '<B>GPU</B>', markup: 0, width: 38 }, 'the unknown phase');
    await page.clock.runFor(1000);
    await until_pill(page, { width: 210 }, 'the unknown phase, wide');
    assert.equal(await page.evaluate(() => window.injected), undefined);
  });
});

describe('the overlay of the real program', () => {
  // Onboarded before the start: the overlay follows dictations only then.
  const suite = program_suite({ prepare: (data_dir) => write_json(data_dir, 'config.json', ONBOARDED_CONFIG) });

  it('starts and stops a recording by click and follows what the program sends back', async () => {
    const main = await open_page(suite.browser, suite.program.urls.main);
    await main.getByTestId('dashboard').waitFor();

    // The dashboard's page records every dictation event the program sends.
    await main.evaluate(async () => {
      const key = new URLSearchParams(location.hash.slice(1)).get('key');
      const response = await fetch('/events', { headers: { Authorization: `Bearer ${key}` } });
      window.dictation_events = [];
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      (async () => {
        let text = '';
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          text += value;
          const frames = text.split('\n\n');
          text = frames.pop();
          for (const frame of frames) {
            const name = /^event: (.*)$/m.exec(frame)?.[1];
            const data = /^data: (.*)$/m.exec(frame)?.[1];
            if (name !== 'audio-volume' && name !== 'config-updated') window.dictation_events.push([name, JSON.parse(data)]);
          }
        }
      })();
    });

    const pill = await open_page(suite.browser, suite.program.urls['ruridi-pill']);
    await pill.getByTestId('pill').waitFor();
    await until_pill(pill, { state: 'idle' }, 'the overlay');

    await click_at(pill, '[data-testid="pill"]');
    await until_pill(pill, { state: 'recording', stop: true }, 'recording');
    await until(async () => (await main.evaluate(() => window.dictation_events.length)) === 1, 'hotkey-pressed');

    await click_at(pill, '[data-testid="pill"]');
    await until(
      async () => (await main.evaluate(() => window.dictation_events.map(([name]) => name))).includes('transcription-result'),
      'the result',
    );
    const events = await main.evaluate(() => window.dictation_events);
    assert.deepEqual(events.slice(0, 2), [
      ['hotkey-pressed', null],
      ['hotkey-released', null],
    ]);
    assert.deepEqual(events.at(-1), ['transcription-result', { text: '', engine: 'NONE' }]);
    // An empty result sends the overlay back to its line at once.
    await until_pill(pill, { state: 'idle', label: null }, 'idle after the empty result');
    assert.deepEqual([...main.failures, ...pill.failures], []);
  });
});
