// First-run setup and the dashboard frame as chromium draws them, against a bridge stand-in:
// the wizard's animations with and without the reduced-motion preference, its light colours
// under every theme but "dark", the dashboard's content padding and its status dot's pulse.
import assert from 'node:assert/strict';
import { afterEach, describe, it } from 'node:test';
import { open_page, wait_for } from './support/browser.mjs';
import { ONBOARDED_CONFIG } from './support/data_folder.mjs';
import { start_bridge_stand_in } from './support/bridge_stand_in.mjs';
import { browser_suite } from './support/suites.mjs';

const LIGHT = { overlay: 'rgba(246, 245, 242, 0.88)', card: 'rgb(255, 255, 255)', text: 'rgb(28, 29, 34)' };
const DARK = { overlay: 'rgba(8, 9, 12, 0.88)', card: 'rgb(30, 32, 41)', text: 'rgb(244, 245, 247)' };

function dashboard_replies(config) {
  return {
    get_config: () => config,
    get_history: () => [],
    get_stats: () => ({}),
    get_audio_devices: () => [],
    check_gpu_availability: () => [false, ''],
    show_window: () => null,
    save_config: () => null,
    set_pill_visibility: () => null,
    check_model_exists: () => true,
    check_llm_exists: () => true,
    get_hardware_recommendation: () => ({ profile: 'efficient', reason: 'test', specs_summary: '8 cores', use_gpu: false }),
    get_model_licence_status: () => ({ accepted: [], declined: [], notice_seen: true }),
  };
}

// The computed style of the first element matching the selector, for the named properties.
function style_of(page, selector, names) {
  return page.evaluate(
    ([selector, names]) => {
      const element = document.querySelector(selector);
      if (!element) return null;
      const style = getComputedStyle(element);
      return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]));
    },
    [selector, names],
  );
}

async function open_wizard(suite, bridges, { theme = 'light', reduced = false } = {}) {
  const bridge = await start_bridge_stand_in({ label: 'main', replies: dashboard_replies({ ...ONBOARDED_CONFIG, theme, has_onboarded: false }) });
  bridges.push(bridge);
  const page = await open_page(suite.browser, bridge.url, {
    before_load: (fresh) => fresh.emulateMedia({ reducedMotion: reduced ? 'reduce' : 'no-preference' }),
  });
  await page.getByText('Speak at the speed of thought.').waitFor();
  return { bridge, page };
}

// Welcome, a level loud enough for the microphone, the installed models: the shortcut step.
async function go_to_shortcut_step(page, bridge) {
  await page.getByRole('button', { name: 'Set Up Velmorin' }).click();
  await wait_for(async () => {
    bridge.emit('audio-volume', 0.5);
    return page.getByRole('button', { name: 'Continue' }).isEnabled();
  }, 'the microphone signal');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Set up Velmorin', exact: true }).waitFor();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Learn your shortcut' }).waitFor();
}

describe('first-run setup and the dashboard frame as drawn', () => {
  const suite = browser_suite();
  const bridges = [];
  afterEach(async () => {
    await Promise.all(suite.browser.context.pages().map((page) => page.close()));
    await Promise.all(bridges.splice(0).map((bridge) => bridge.close()));
  });

  it('runs the mini pill on the named animations, and stills everything under reduced motion', async () => {
    const cases = [
      {
        reduced: false,
        dot: { 'animation-name': 'pulseDot', 'animation-duration': '1s' },
        bars: { 'animation-name': 'miniWave', 'animation-duration': '0.7s', 'animation-direction': 'alternate' },
        spinner: { 'animation-name': 'spin', 'animation-duration': '0.7s' },
        keycap: 'matrix(1, 0, 0, 1, 0, 2)',
      },
      {
        reduced: true,
        dot: { 'animation-name': 'none', opacity: '1', transform: 'none' },
        bars: { 'animation-name': 'none', height: '8px' },
        spinner: { 'animation-name': 'none', transform: 'none' },
        keycap: 'none',
      },
    ];
    for (const expected of cases) {
      const { bridge, page } = await open_wizard(suite, bridges, { reduced: expected.reduced });
      if (expected.reduced) {
        // The card stands in place from its first frame: no script-driven entrance either.
        const card = await style_of(page, '.onboarding-card', ['opacity', 'transform']);
        assert.deepEqual(card, { opacity: '1', transform: 'none' });
      }
      await go_to_shortcut_step(page, bridge);
      bridge.emit('hotkey-pressed', null);
      await page.locator('.onboarding-rec-dot').waitFor();
      const names = (wanted) => Object.keys(wanted);
      const dot = await style_of(page, '.onboarding-rec-dot', names(expected.dot));
      assert.deepEqual(dot, expected.dot, `dot, reduced ${expected.reduced}`);
      const bars = await page.$$eval('.onboarding-mini-bars span', (spans) =>
        spans.map((span) => [getComputedStyle(span).animationDelay, getComputedStyle(span).height]),
      );
      assert.equal(bars.length, 6);
      const first_bar = await style_of(page, '.onboarding-mini-bars span', names(expected.bars));
      assert.deepEqual(first_bar, expected.bars, `bars, reduced ${expected.reduced}`);
      if (expected.reduced) assert.ok(bars.every(([, height]) => height === '8px'), JSON.stringify(bars));
      else assert.deepEqual(bars.map(([delay]) => delay), ['0s', '0.12s', '0.24s', '0.36s', '0.48s', '0.6s']);
      // A pressed keycap moves down over its transition, or not at all.
      let keycap;
      await wait_for(async () => {
        keycap = await style_of(page, '.onboarding-keycap', ['transform', 'transition-duration']);
        return keycap.transform === expected.keycap;
      }, `the pressed keycap, reduced ${expected.reduced}`).catch(() => assert.fail(JSON.stringify(keycap)));
      if (expected.reduced) assert.equal(keycap['transition-duration'], '0s');

      bridge.emit('hotkey-released', null);
      await page.locator('.onboarding-mini-spinner').waitFor();
      const spinner = await style_of(page, '.onboarding-mini-spinner', names(expected.spinner));
      assert.deepEqual(spinner, expected.spinner, `spinner, reduced ${expected.reduced}`);
      assert.deepEqual(page.failures, []);
      await page.close();
    }
  });

  it('shows the wizard and the dialogs it opens light under every theme but "dark"', async () => {
    for (const [theme, colours] of [
      ['light', LIGHT],
      ['sepia', LIGHT],
      ['dark', DARK],
    ]) {
      const { page } = await open_wizard(suite, bridges, { theme, reduced: true });
      const overlay = await style_of(page, '.onboarding-overlay', ['background-color']);
      const card = await style_of(page, '.onboarding-card', ['background-color', 'color']);
      assert.deepEqual(
        { overlay: overlay['background-color'], card: card['background-color'], text: card.color },
        colours,
        `theme ${theme}`,
      );
      await page.getByRole('button', { name: 'Exit setup' }).click();
      const confirm = page.getByRole('alertdialog', { name: 'Exit setup?' });
      await confirm.waitFor();
      // The title takes its colour from the body, outside the wizard.
      const dialog = await confirm.evaluate((element) => [
        getComputedStyle(element).backgroundColor,
        getComputedStyle(element.querySelector('.dialog-title')).color,
      ]);
      assert.deepEqual(dialog, [colours.card, colours.text], `exit confirmation, theme ${theme}`);
      assert.deepEqual(page.failures, []);
      await page.close();
    }
  });

  it('pads the content area like the header, and pulses the status dot in steps, never under reduced motion', async () => {
    for (const reduced of [false, true]) {
      const bridge = await start_bridge_stand_in({ label: 'main', replies: dashboard_replies(ONBOARDED_CONFIG) });
      bridges.push(bridge);
      const page = await open_page(suite.browser, bridge.url, {
        before_load: (fresh) => fresh.emulateMedia({ reducedMotion: reduced ? 'reduce' : 'no-preference' }),
      });
      await page.getByTestId('sidebar').waitFor();
      const padding = ['padding-top', 'padding-right', 'padding-bottom', 'padding-left'];
      const expected = { 'padding-top': '28px', 'padding-right': '36px', 'padding-bottom': '28px', 'padding-left': '36px' };
      assert.deepEqual(await style_of(page, '.content-header', padding), expected);
      assert.deepEqual(await style_of(page, '.content-area', padding), expected);
      // Each halo drawn, as its spread in px (0 for none): in focus all six steps a pixel apart,
      // watched until each has shown; under reduced motion none over more than a round.
      const spreads = new Set();
      const sample = async () => {
        const halo = (await style_of(page, '.status-dot', ['box-shadow']))['box-shadow'];
        spreads.add(halo === 'none' ? 0 : Number(/ (\d+)px$/.exec(halo)?.[1]));
        return spreads.size >= 6;
      };
      if (reduced) {
        for (const started = Date.now(); Date.now() - started < 3000; ) {
          await sample();
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      } else await wait_for(sample, 'the six steps of the pulse', 20_000).catch(() => assert.fail(JSON.stringify([...spreads])));
      assert.deepEqual([...spreads].sort(), reduced ? [0] : [0, 1, 2, 3, 4, 5]);
      assert.deepEqual(page.failures, []);
      await page.close();
    }
  });
});
