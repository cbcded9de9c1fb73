import assert from 'node:assert/strict';
import { mkdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';
import { open_page, WAIT_MS } from './support/browser.mjs';
import {
  ONBOARDED_CONFIG,
  read_history_db,
  read_json,
  until_file,
  write_history_db,
  write_json,
} from './support/data_folder.mjs';
import { start_model_server } from './support/model_server.mjs';
import { start_program } from './support/program.mjs';
import { browser_suite } from './support/suites.mjs';

const MIB = 1 << 20;


async function exists(file) {
  try {
    await stat(file);
    return true;
  } catch {
    return false;
  }
}

async function until_exists(page, file, wanted) {
  const deadline = Date.now() + WAIT_MS;
  while ((await exists(file)) !== wanted) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${file} to ${wanted ? 'appear' : 'go'}`);
    await page.waitForTimeout(50);
  }
}

async function open_settings(page, tab) {
  await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  if (tab) await dialog.getByRole('button', { name: tab, exact: true }).click();
  return dialog;
}

function row(page, id) {
  return page.getByTestId(`model-row-${id}`);
}

// Notes where each row's slide starts, relative to its new place; returns a reader of them.
async function record_row_moves(page) {
  await page.evaluate(() => {
    window.__row_moves = {};
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (keyframes, options) {
      const start = /translateY\((-?[\d.]+)px\)/.exec(JSON.stringify(keyframes));
      if (start && this.classList.contains('model-row')) window.__row_moves[this.dataset.testid] = Number(start[1]);
      return animate.call(this, keyframes, options);
    };
  });
  return () => page.evaluate(() => window.__row_moves);
}

describe('the settings dialog against the real program', () => {
  const suite = browser_suite();

  async function with_program(options, body) {
    const program = await start_program({
      ...options,
      prepare: async (data) => {
        await write_json(data, 'config.json', { ...ONBOARDED_CONFIG, ...options.config });
        await options.prepare?.(data);
      },
    });
    try {
      const page = await open_page(suite.browser, program.urls.main);
      await page.getByTestId('dashboard').waitFor();
      await body(program, page);
      assert.deepEqual(page.failures, []);
    } finally {
      await Promise.all(suite.browser.context.pages().map((page) => page.close()));
      await program.stop();
    }
  }

  it('saves each control into config.json', async () => {
    await with_program({}, async (program, page) => {
      const config = path.join(program.data_dir, 'config.json');
      const settings = await open_settings(page);

      await settings.getByTestId('hotkey-button').click();
      await page.keyboard.press('Shift+Digit1');
      await until_file(config, (c) => c.hotkey === 'SHIFT+Key1', 'the recorded shortcut');
      await settings.getByTestId('hotkey-button').click();
      await page.keyboard.press('Control+KeyD');
      await until_file(config, (c) => c.hotkey === 'CTRL+D', 'the second shortcut');
      assert.equal(await settings.getByTestId('hotkey-button').textContent(), 'Ctrl+D');

      await settings.getByRole('button', { name: 'Light' }).click();
      await settings.getByRole('button', { name: 'Emerald Signal' }).click();
      await until_file(config, (c) => c.theme === 'light' && c.accent_color === '#10B981', 'theme and accent');

      await settings.getByRole('button', { name: 'Audio & System' }).click();
      await settings.getByRole('switch', { name: 'Dictation Audio Sounds' }).click();
      await settings.getByRole('switch', { name: 'GPU Acceleration' }).click();
      await until_file(config, (c) => c.dictation_sounds === true && c.use_gpu === true, 'sounds and GPU');
      const autostart = path.join(program.home, 'config', 'autostart', 'velmorin.desktop');
      await settings.getByRole('switch', { name: 'Launch at Startup' }).click();
      await until_file(config, (c) => c.auto_launch === true, 'autostart on');
      await until_exists(page, autostart, true);
      await settings.getByRole('switch', { name: 'Launch at Startup' }).click();
      await until_file(config, (c) => c.auto_launch === false, 'autostart off');
      await until_exists(page, autostart, false);

      await settings.getByRole('button', { name: 'Speech Engine' }).click();
      await settings.getByRole('combobox', { name: 'Spoken Language' }).selectOption('hinglish');
      const moves = await record_row_moves(page);
      await row(page, 'medium').click();
      await page.waitForFunction(() => document.querySelector('.model-list')?.firstElementChild?.dataset.testid === 'model-row-medium');
      // The chosen row slides up from its old place below and the row it displaces slides down
      // from the top; the others stay.
      const moved = await moves();
      assert.deepEqual(Object.keys(moved).sort(), ['model-row-medium', 'model-row-small']);
      assert.ok(moved['model-row-medium'] > 0 && moved['model-row-small'] < 0, JSON.stringify(moved));
      await settings.getByRole('button', { name: 'Style Brains (LLM)' }).click();
      await row(page, 'mistral-nemo-12b.gguf').click();
      await until_file(
        config,
        (c) => c.language === 'hinglish' && c.model_size === 'medium' && c.llm_model === 'mistral-nemo-12b.gguf',
        'the engine choices',
      );
    });
  });

  it('downloads from the model host of HF_ENDPOINT, refuses a speech model unlike its published file, deletes, and gates Gemma 2 2B behind its licence', async () => {
    const server = await start_model_server({ 'ggml-tiny.bin': 11 * MIB, 'gemma-2-2b-it-Q4_K_M.gguf': 51 * MIB });
    const release = server.hold('ggml-tiny.bin');
    try {
      await with_program({ env: { HF_ENDPOINT: `${server.site}/` } }, async (program, page) => {
        const settings = await open_settings(page, 'Speech Engine');
        const tiny = row(page, 'tiny');
        await tiny.getByRole('button', { name: 'Download' }).click();
        await tiny.getByTestId('model-status').filter({ hasText: /^\d+% \([\d.]+ MB \/ 11 MB\)$/ }).waitFor();
        release();
        // The stand-in has the magic and the size of a speech model, but not whisper.cpp's bytes.
        await page.getByText('Downloaded file for tiny does not match its published checksum. Download aborted.').waitFor();
        await tiny.getByRole('button', { name: 'Download' }).waitFor();
        assert.equal(await exists(path.join(program.data_dir, 'ggml-tiny.bin')), false);
        assert.equal(await exists(path.join(program.data_dir, 'ggml-tiny.bin.part')), false);

        await settings.getByRole('button', { name: 'Style Brains (LLM)' }).click();
        const gemma = row(page, 'gemma-2-2b.gguf');
        await gemma.getByRole('button', { name: 'Download' }).click();
        const licence = page.getByRole('dialog', { name: 'Gemma 2 2B licence' });
        await licence.getByText('I have read and accept the Gemma Terms of Use and Prohibited Use Policy.').click();
        await licence.getByRole('button', { name: 'Accept' }).click();
        await gemma.getByText('Ready').waitFor();
        const gemma_file = path.join(program.data_dir, 'models', 'gemma-2-2b.gguf');
        assert.equal((await stat(gemma_file)).size, 51 * MIB);
        await gemma.getByRole('button', { name: 'Delete model to free up space' }).click();
        await gemma.getByRole('button', { name: 'Download' }).waitFor();
        assert.equal(await exists(gemma_file), false);
        const record = await read_json(path.join(program.data_dir, 'model_licences.json'));
        assert.deepEqual(record, { accepted: { 'gemma-2-2b.gguf': 'gemma-terms-2026-04-01' }, declined: [], notice_seen: null });
        assert.deepEqual(server.requests, [
          '/mirror/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin',
          '/mirror/bartowski/gemma-2-2b-it-GGUF/resolve/main/gemma-2-2b-it-Q4_K_M.gguf',
        ]);
      });
    } finally {
      await server.close();
    }
  });

  it('restores the default settings, keeping the model choices', async () => {
    const changed = { hotkey: 'CTRL+D', theme: 'light', accent_color: '#FF9500', model_size: 'medium', llm_model: 'gemma-2-2b.gguf' };
    await with_program({ config: changed }, async (program, page) => {
      const settings = await open_settings(page, 'Reset App');
      await settings.getByRole('button', { name: 'Reset Settings to Default' }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Reset Settings' }).click();
      const config = await until_file(path.join(program.data_dir, 'config.json'), (c) => c.hotkey === 'Meta+Alt', 'the reset');
      assert.deepEqual(
        [config.theme, config.accent_color, config.model_size, config.llm_model, config.has_onboarded],
        ['dark', '#007aff', 'medium', 'gemma-2-2b.gguf', true],
      );
      await page.getByText('Settings restored to defaults.').waitFor();
    });
  });

  it('erases everything and reloads into first-run setup', async () => {
    const prepare = async (data) => {
      await mkdir(path.join(data, 'models'), { recursive: true });
      await mkdir(path.join(data, 'logs'), { recursive: true });
      await writeFile(path.join(data, 'stats.json'), JSON.stringify({ total_words: 12 }));
      await write_history_db(data, [{ timestamp: 1_700_000_000, text: 'an old dictation' }]);
      await writeFile(path.join(data, 'model_licences.json'), JSON.stringify({ accepted: {}, declined: ['gemma-2-2b.gguf'] }));
      await writeFile(path.join(data, 'ggml-tiny.bin'), Buffer.alloc(1024));
      await writeFile(path.join(data, 'models', 'phi-3-mini.gguf'), Buffer.alloc(1024));
      await writeFile(path.join(data, 'logs', 'latency.log'), '1 line\n');
    };
    await with_program({ prepare }, async (program, page) => {
      await page.evaluate(() => localStorage.setItem('velmorin_sidebar_collapsed', 'true'));
      const settings = await open_settings(page, 'Reset App');
      await settings.getByRole('button', { name: 'Erase All Velmorin Data' }).click();
      const reloaded = page.waitForEvent('load', { timeout: WAIT_MS });
      assert.deepEqual(page.failures, []);
      await page.getByRole('alertdialog').getByRole('button', { name: 'Erase All Velmorin Data' }).click();
      await reloaded;
      // The reload cuts whatever the page before it still had in flight: its event stream, and the
      // first-run setup's questions when the erased settings reached it before the reload.
      page.failures = [];
      const data = program.data_dir;
      const config = await read_json(path.join(data, 'config.json'));
      assert.equal(config.has_onboarded, false);
      await page.getByTestId('onboarding').getByText('Speak at the speed of thought.').waitFor();
      for (const gone of ['stats.json', 'model_licences.json', 'ggml-tiny.bin', path.join('models', 'phi-3-mini.gguf'), path.join('logs', 'latency.log')])
        assert.equal(await exists(path.join(data, gone)), false, `${gone} is gone`);
      // The reloaded dashboard asks for the history again, which opens a new, empty database.
      assert.deepEqual(await read_history_db(data), []);
      assert.equal(await page.evaluate(() => localStorage.length), 0);
    });
  });
});
