import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { call_command, open_page, WAIT_MS } from './support/browser.mjs';
import { ONBOARDED_CONFIG, read_history_db, write_history_db, write_json } from './support/data_folder.mjs';
import { program_suite } from './support/suites.mjs';

const DAY = 86_400;
const NOW = Math.floor(Date.now() / 1000);
const ROWS = [
  { timestamp: NOW - 60, text: 'Today, first thing.', raw_text: null, is_ai_edited: false, is_undone: false },
  { timestamp: NOW - DAY, text: 'Yesterday, polished.', raw_text: 'yesterday um polished', is_ai_edited: true, is_undone: false },
  { timestamp: NOW - 5 * DAY, text: 'Five days ago.', raw_text: null, is_ai_edited: false, is_undone: false },
];

async function prepare(data_dir) {
  await write_json(data_dir, 'config.json', { ...ONBOARDED_CONFIG, language: 'hinglish', llm_model: 'gemma-2-2b.gguf' });
  await write_json(data_dir, 'stats.json', {
    total_words: 15432,
    total_duration_secs: 600,
    sessions_count: 3,
    start_timestamp: NOW - 10 * DAY,
    total_fixes: 12,
    daily_activity: {},
    app_usage: {},
  });
  await write_history_db(data_dir, ROWS);
}

describe('the dashboard with prepared data', () => {
  const suite = program_suite({ prepare });

  it('loads settings and history, and shows its window once themed', async () => {
    const main = await open_page(suite.browser, suite.program.urls.main);
    await main.getByTestId('sidebar').waitFor();
    assert.equal(await main.getByTestId('language-label').textContent(), 'Hinglish');
    assert.equal(await main.getByTestId('speech-chip').textContent(), 'Whisper SMALL');
    assert.equal(await main.getByTestId('llm-chip').textContent(), 'gemma-2-2b');
    assert.equal(await main.getByTestId('polish-chip').textContent(), 'AI Polish: ON');
    assert.deepEqual(await call_command(main, 'plugin:window|is_visible'), { status: 200, body: true });

    // The history view's header offers "Clear All" because the list arrived.
    await main.getByRole('button', { name: 'History' }).click();
    await main.getByRole('heading', { name: 'History' }).waitFor();
    await main.getByRole('button', { name: 'Clear All' }).waitFor();
    assert.deepEqual(main.failures, []);
  });

  it('clears the whole history in history.db after the browser box says OK, and not before', async () => {
    const main = await open_page(suite.browser, suite.program.urls.main);
    await main.getByRole('button', { name: 'History' }).click();
    const clear = main.getByRole('button', { name: 'Clear All' });

    main.once('dialog', (dialog) => dialog.dismiss());
    await clear.click();
    assert.equal((await read_history_db(suite.program.data_dir)).length, 3);

    main.once('dialog', (dialog) => {
      assert.equal(dialog.message(), 'Delete all history permanently?');
      dialog.accept();
    });
    await clear.click();
    await main.getByText('History cleared').waitFor();
    await clear.waitFor({ state: 'detached' });
    assert.deepEqual(await read_history_db(suite.program.data_dir), []);
  });

  it('keeps the sidebar collapsed across a reload', async () => {
    const main = await open_page(suite.browser, suite.program.urls.main);
    const sidebar = main.getByTestId('sidebar');
    await sidebar.waitFor();
    assert.equal(await sidebar.getAttribute('data-collapsed'), 'false');
    await main.getByRole('button', { name: 'Collapse sidebar' }).click();
    assert.equal(await main.evaluate(() => localStorage.getItem('velmorin_sidebar_collapsed')), 'true');

    await main.reload();
    await main.getByRole('button', { name: 'Expand sidebar' }).waitFor();
    assert.equal(await main.getByTestId('sidebar').getAttribute('data-collapsed'), 'true');
    await main.getByRole('button', { name: 'Expand sidebar' }).click();
    await main.reload();
    await main.getByRole('button', { name: 'Collapse sidebar' }).waitFor();
  });

  it('maximizes and restores through the title bar, and reloads on focus', async () => {
    const main = await open_page(suite.browser, suite.program.urls.main);
    await main.getByRole('button', { name: 'Maximize' }).click();
    await main.getByRole('button', { name: 'Restore' }).waitFor();
    assert.deepEqual(await call_command(main, 'plugin:window|is_maximized'), { status: 200, body: true });
    await main.getByRole('button', { name: 'Restore' }).click();
    await main.getByRole('button', { name: 'Maximize' }).waitFor();
    assert.deepEqual(await call_command(main, 'plugin:window|is_maximized'), { status: 200, body: false });

    // A settings change made behind the page's back arrives with the next focus.
    const { body: config } = await call_command(main, 'get_config');
    await write_json(suite.program.data_dir, 'config.json', { ...config, language: 'fr' });
    await main.evaluate(() => window.dispatchEvent(new Event('focus')));
    await main.waitForFunction(
      () => document.querySelector('[data-testid="language-label"]')?.textContent === 'French (Français)',
      null,
      { timeout: WAIT_MS },
    );
  });
});
