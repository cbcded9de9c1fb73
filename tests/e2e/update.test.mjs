import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { bridge_of } from './support/bridge_client.mjs';
import { open_page, wait_for } from './support/browser.mjs';
import { ONBOARDED_CONFIG, read_history_db, write_history_db, write_json } from './support/data_folder.mjs';
import { start_program } from './support/program.mjs';
import { MARKER, RELEASE_NOTES, prepare_self_update, processes_running } from './support/self_update.mjs';
import { browser_suite } from './support/suites.mjs';

const HISTORY = [
  { timestamp: 1_750_000_000, text: 'Dear team, the release is out.', raw_text: 'dear team the release is out', is_ai_edited: true },
  { timestamp: 1_750_000_100, text: 'नमस्ते "quoted" <b>text</b>', raw_text: null },
];

// A copy of the program at 1.1.9 with its release site, the user's settings and history in
// place; `body` runs the update and the program is then checked to be the release.
async function with_self_update(body) {
  const root = await mkdtemp(path.join(tmpdir(), 'velmorin-update-'));
  const update = await prepare_self_update(root);
  const settings = { ...ONBOARDED_CONFIG, theme: 'light', accent_color: '#ff9500' };
  const program = await start_program({
    binary: update.program,
    prepare: async (data_dir) => {
      await write_json(data_dir, 'config.json', settings);
      await write_history_db(data_dir, HISTORY);
    },
  });
  try {
    const old = bridge_of(program);
    assert.deepEqual(await old.call('get_config'), { status: 200, body: settings });
    const config_file = path.join(program.data_dir, 'config.json');
    const stored_settings = await readFile(config_file);
    const history = await old.call('get_history');
    assert.equal(history.body.length, HISTORY.length);
    const stored_history = await read_history_db(program.data_dir);
    const old_pid = program.child.pid;
    const old_address = program.urls.main;
    const ended = new Promise((resolve) => program.child.once('exit', (code, signal) => resolve({ code, signal })));

    await body({ program, update, old, ended });

    assert.deepEqual(await ended, { code: 0, signal: null });
    await wait_for(() => program.urls.main !== old_address, "the new program's windows");
    const new_pids = await processes_running(update.program);
    assert.equal(new_pids.length, 1, `one program runs from ${update.program}`);
    assert.notEqual(new_pids[0], old_pid);
    // The old program let go of its port before the new one started: the page's storage
    // belongs to the origin, so it stays with the same port.
    assert.equal(new URL(program.urls.main).origin, new URL(old_address).origin);
    // The running file is the release's, from the same path.
    assert.equal(statSync(`/proc/${new_pids[0]}/exe`).ino, statSync(update.program).ino);
    assert.ok(existsSync(path.join(update.folder, MARKER)));
    await wait_for(async () => (await readdir(update.apps)).length === 1, 'the old folder to go');
    assert.deepEqual(await readdir(update.apps), ['velmorin']);

    const now = bridge_of(program);
    assert.deepEqual(await now.call('get_config'), { status: 200, body: settings });
    assert.deepEqual(await now.call('get_history'), history);
    assert.deepEqual(await readFile(config_file), stored_settings);
    assert.deepEqual(await read_history_db(program.data_dir), stored_history);
  } catch (error) {
    error.message += `\nprogram output:\n${program.output.join('')}`;
    throw error;
  } finally {
    // Whatever runs from the program's path now, also when the test failed before it looked:
    // a new program left running would keep the test's output open.
    const left = await processes_running(update.program);
    for (const pid of left) process.kill(pid, 'SIGTERM');
    await wait_for(async () => (await processes_running(update.program)).length === 0, 'the new program to end', 10_000).catch(
      () => left.forEach((pid) => process.kill(pid, 'SIGKILL')),
    );
    await program.stop();
    await update.site.close();
    await rm(root, { recursive: true, force: true });
  }
}

describe('self-update', () => {
  const suite = browser_suite();

  it('replaces a copy of the program with a signed release, which starts in its place', async () => {
    await with_self_update(async ({ update, old }) => {
      assert.deepEqual(await old.call('plugin:updater|check'), {
        status: 200,
        body: { available: true, version: '1.2.0', body: RELEASE_NOTES },
      });
      const progress = [];
      await old.follow('updater-progress', progress);
      // Answered by no one: the program ends on its own once the new one is in place.
      old.call('plugin:updater|download_and_install').catch(() => {});
      await wait_for(() => progress.at(-1)?.event === 'Finished', 'the download');
      assert.deepEqual(progress[0], { event: 'Started', contentLength: update.package_size });
      const received = progress.slice(1, -1).reduce((sum, item) => sum + item.chunkLength, 0);
      assert.equal(received, update.package_size);
    });
  });

  it('runs from the update dialog, with the notes as text and the progress shown', async () => {
    await with_self_update(async ({ program, ended }) => {
      const main = await open_page(suite.browser, program.urls.main);
      const dialog = main.getByTestId('update-modal');
      await dialog.waitFor();
      assert.equal(await main.getByTestId('update-version').textContent(), 'v1.2.0');
      assert.deepEqual(await main.getByTestId('update-notes').locator('li').allTextContents(), [
        'Faster start',
        '<b>Fixed</b> paste',
        'Better hints',
      ]);
      assert.equal(await main.getByTestId('update-notes').locator('b').count(), 0);
      // The program ends soon after the download; every state the progress showed is kept.
      await main.evaluate(() => {
        window.progress_seen = [];
        new MutationObserver(() => {
          const shown = document.querySelector('[data-testid="update-progress"]')?.textContent;
          if (shown && shown !== window.progress_seen.at(-1)) window.progress_seen.push(shown);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await main.getByRole('button', { name: /Download & Install/ }).click();
      await ended;
      const seen = await main.evaluate(() => window.progress_seen);
      assert.ok(seen.some((text) => text.includes('Downloading update package...')), seen.join('\n'));
      // The bytes count up as they arrive. The last events race the program's end, whose window
      // goes with it, so the dialog's final "Ready to restart" is not waited for here (the test
      // above checks that every event up to "Finished" is sent).
      const percents = seen.map((text) => Number(/(\d+)%/.exec(text)?.[1] ?? -1)).filter((n) => n >= 0);
      assert.ok(percents.some((n) => n > 0), seen.join('\n'));
      assert.deepEqual(percents, [...percents].sort((a, b) => a - b), seen.join('\n'));
    });
  });
});
