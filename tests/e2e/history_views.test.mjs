import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { open_page, WAIT_MS } from './support/browser.mjs';
import { ONBOARDED_CONFIG, read_history_db, write_history_db, write_json } from './support/data_folder.mjs';
import { program_suite } from './support/suites.mjs';

const HOUR = 3600;

// Noon of the local date `days_back` days before today.
function local_noon(days_back) {
  const date = new Date();
  date.setHours(12, 0, 0, 0);
  date.setDate(date.getDate() - days_back);
  return date;
}

// The key the dictation pipeline writes for a day: its UTC date.
const date_key = (date) => date.toISOString().slice(0, 10);
const seconds = (date) => Math.floor(date.getTime() / 1000);

// Dictations of four days: three today (one rewritten), two yesterday, one five days ago.
const ROWS = [
  { timestamp: seconds(local_noon(5)), text: 'Old note from last week.' },
  { timestamp: seconds(local_noon(1)) - HOUR, text: 'Yesterday morning.' },
  { timestamp: seconds(local_noon(1)), text: 'Yesterday at noon.' },
  { timestamp: seconds(local_noon(0)) - 2 * HOUR, text: 'Plain dictation today.' },
  {
    timestamp: seconds(local_noon(0)) - HOUR,
    text: 'Please send the report by Friday.',
    raw_text: 'um please send the report by friday',
    is_ai_edited: true,
  },
  { timestamp: seconds(local_noon(0)), text: 'Newest words <img src=x onerror="window.injected=1">' },
];

// A current run of three days (today back to two days ago), a longest run of five that
// ended three weeks ago, and one day under its "day-" key.
const ACTIVITY = {
  [date_key(local_noon(0))]: 120,
  [date_key(local_noon(1))]: 450,
  [date_key(local_noon(2))]: 900,
  ...Object.fromEntries([20, 21, 22, 23, 24].map((back) => [date_key(local_noon(back)), 10])),
};
const STATS = {
  total_words: 15_432,
  total_duration_secs: 7716,
  sessions_count: 120,
  start_timestamp: seconds(local_noon(30)),
  total_fixes: 321,
  daily_activity: ACTIVITY,
  app_usage: { Slack: 4000, Code: 9000, Mail: 200 },
};

async function prepare(data_dir) {
  await write_json(data_dir, 'config.json', ONBOARDED_CONFIG);
  await write_json(data_dir, 'stats.json', STATS);
  await write_history_db(data_dir, ROWS);
}

async function open_dashboard(suite) {
  const page = await open_page(suite.browser, suite.program.urls.main);
  await page.getByTestId('view-home').waitFor();
  return page;
}

// Waits until history.db, read by the sqlite3 tool, holds what `check` wants.
async function until_stored(suite, what, check) {
  const deadline = Date.now() + WAIT_MS;
  while (!check(await read_history_db(suite.program.data_dir))) {
    if (Date.now() > deadline) throw new Error(`history.db never showed ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

describe('the home, insights and history views on prepared data', () => {
  const suite = program_suite({ prepare });

  it('shows the history and the statistics it finds', async () => {
    const page = await open_dashboard(suite);
    // The view is shown before history and statistics arrive; its figures follow them.
    await page.getByText('6 saved').waitFor();
    await page.getByTestId('stat-card').nth(2).getByText(/3 Days/).waitFor();
    assert.equal(await page.getByText('6 saved').count(), 1);
    assert.equal(await page.getByTestId('recent-row').count(), 6);
    assert.match(await page.getByTestId('stat-card').nth(0).textContent(), /15\.4K/);
    assert.match(await page.getByTestId('stat-card').nth(1).textContent(), /120 WPM.*~3\.0x vs typical typing/);
    assert.match(await page.getByTestId('stat-card').nth(2).textContent(), /3 Days/);
    // Outside text stays text.
    assert.equal(await page.locator('[data-testid="view-home"] img').count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);

    await page.getByRole('button', { name: 'Insights', exact: true }).click();
    await page.getByTestId('view-insights').waitFor();
    assert.equal(await page.getByText('3 day streak').count(), 1);
    assert.equal(await page.getByText('Longest Streak | 5 Days').count(), 1);
    const cells = page.locator('[data-testid="heatmap"] .heatmap-cell');
    assert.equal(await cells.count(), 182);
    const levels = await cells.evaluateAll((elements) =>
      elements.map((element) => Number(/level-(\d)/.exec(element.className)[1])).filter((level) => level > 0),
    );
    // 900, 450 and 120 words over the last three days; the old run lies in range too.
    assert.deepEqual([...levels].sort(), [1, 1, 1, 1, 1, 1, 3, 5].sort());
    assert.equal(await page.getByTestId('app-row').first().textContent(), 'Code9,000 WORDS');
    assert.deepEqual(page.failures, []);
  });

  it('copies, undoes and deletes for real, checked in history.db', async () => {
    await suite.browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const page = await open_dashboard(suite);
    await page.getByRole('button', { name: 'History', exact: true }).click();
    await page.getByTestId('view-history').waitFor();
    const cards = page.getByTestId('history-card');
    await cards.nth(5).waitFor();
    assert.equal(await cards.count(), 6);

    // Copy: the clipboard holds the text, and the card says so.
    const rewritten = cards.filter({ hasText: 'Please send the report by Friday.' });
    await rewritten.getByTitle('Copy transcription').click();
    await rewritten.getByText('Copied').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Please send the report by Friday.');

    // Undo: the card shows what was said, and the database agrees.
    const timestamp = ROWS[4].timestamp;
    await rewritten.getByTitle('Undo AI edit and view raw voice').click();
    await page.getByText('um please send the report by friday').waitFor();
    const undone = (rows) => rows.find((row) => row.timestamp === timestamp).is_undone;
    await until_stored(suite, 'the rewrite undone', (rows) => undone(rows) === 1);
    await page.getByTitle('Restore AI polished text').click();
    await until_stored(suite, 'the rewrite restored', (rows) => undone(rows) === 0);

    // Delete, after the confirmation.
    const old = cards.filter({ hasText: 'Old note from last week.' });
    await old.getByRole('button', { name: 'Delete this dictation' }).click();
    await page.getByRole('alertdialog', { name: 'Delete this dictation?' }).getByRole('button', { name: 'Delete' }).click();
    await until_stored(suite, 'the old note gone', (rows) => rows.length === 5 && !rows.some((row) => row.text === 'Old note from last week.'));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="history-card"]').length === 5, null, {
      timeout: WAIT_MS,
    });

    assert.deepEqual(page.failures, []);
  });
});

// Enough dictations that the history view draws only the rows in sight.
const LONG_HISTORY = Array.from({ length: 600 }, (_, i) => ({
  timestamp: seconds(local_noon(Math.floor(i / 10))) - (i % 10) * 60,
  text: `Dictation number ${i} about the ${i % 3 ? 'budget' : 'roadmap'}.`,
}));

describe('a long history', () => {
  const suite = program_suite({
    prepare: async (data_dir) => {
      await write_json(data_dir, 'config.json', ONBOARDED_CONFIG);
      await write_history_db(data_dir, LONG_HISTORY);
    },
  });

  it('draws the rows in sight, reaches the oldest by scrolling, and searches all of them', async () => {
    const page = await open_dashboard(suite);
    await page.getByRole('button', { name: 'History', exact: true }).click();
    await page.getByText('600 dictations').waitFor();
    const drawn = await page.getByTestId('history-card').count();
    assert.ok(drawn > 0 && drawn < 100, `${drawn} cards drawn`);

    await page.locator('.content-area').evaluate((area) => area.scrollTo(0, area.scrollHeight));
    await page.getByText('Dictation number 599 about the budget.').waitFor();

    await page.getByPlaceholder('Search all transcripts and dictations...').fill('number 7 about');
    await page.getByText('1 dictation', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('history-card').count(), 1);
    assert.deepEqual(page.failures, []);
  });
});
