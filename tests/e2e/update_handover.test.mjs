import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { bridge_of } from './support/bridge_client.mjs';
import { open_page } from './support/browser.mjs';
import { ONBOARDED_CONFIG, write_json } from './support/data_folder.mjs';
import { launch_again, start_program } from './support/program.mjs';
import { prepare_self_update } from './support/self_update.mjs';
import { browser_suite } from './support/suites.mjs';

// Every file of a folder with its bytes.
async function folder_contents(folder) {
  const contents = {};
  for (const name of (await readdir(folder)).sort()) contents[name] = await readFile(path.join(folder, name));
  return contents;
}

// A copy of the program at 1.1.9 with its release site, onboarded so that the dashboard and its
// update dialog show; `body` gets the running program and the update.
async function with_update(options, body) {
  const root = await mkdtemp(path.join(tmpdir(), 'velmorin-handover-'));
  const update = await prepare_self_update(root, options);
  let program = null;
  try {
    program = await start_program({
      binary: update.program,
      prepare: (data_dir) => write_json(data_dir, 'config.json', ONBOARDED_CONFIG),
    });
    await body({ program, update });
  } catch (error) {
    if (program) error.message += `\nprogram output:\n${program.output.join('')}`;
    throw error;
  } finally {
    await program?.stop();
    await update.site.close();
    await rm(root, { recursive: true, force: true });
  }
}

describe('self-update hand-over', () => {
  const suite = browser_suite();

  it('refuses to replace a folder that is not the program’s own, which keeps the user’s files', async () => {
    const beside = { 'backup.sh': '#!/bin/sh\nrsync -a ~ /mnt/backup\n', 'notes.txt': 'the user’s notes' };
    await with_update({ own_folder: false, beside }, async ({ program, update }) => {
      const before = await folder_contents(update.folder);
      const old = bridge_of(program);
      assert.equal((await old.call('plugin:updater|check')).body.version, '1.2.0');
      assert.deepEqual(await old.call('plugin:updater|download_and_install'), {
        status: 400,
        body: 'This copy of Velmorin is not in a folder of its own; install the update by hand.',
      });
      assert.deepEqual(await folder_contents(update.folder), before);
      assert.deepEqual(await readdir(update.apps), ['velmorin']);
      assert.ok(!update.site.requested.some((name) => name.endsWith('.tar.gz')), update.site.requested.join(', '));
      assert.equal((await old.call('get_config')).status, 200);
    });
  });

  it('undoes an update whose program ends at once: the old one serves again and its dialog says why', async () => {
    await with_update({ new_program: '#!/bin/sh\nexit 3\n' }, async ({ program, update }) => {
      const origin = new URL(program.urls.main).origin;
      const main = await open_page(suite.browser, program.urls.main);
      await main.getByTestId('update-modal').waitFor();
      await main.getByRole('button', { name: /Download & Install/ }).click();
      const failure = main.getByTestId('update-error');
      await failure.waitFor();
      assert.equal(
        await failure.textContent(),
        'Update failed: The new version ended before it served (exit code 3). The update was undone.',
      );
      // The dialog offers the install again.
      await main.getByRole('button', { name: /Download & Install/ }).waitFor();

      // The old program runs on from its own folder, put back in place.
      assert.equal(program.child.exitCode, null);
      assert.equal(statSync(`/proc/${program.child.pid}/exe`).ino, statSync(update.program).ino);
      assert.deepEqual(await readdir(update.apps), ['velmorin']);
      // It took its port back: the page's origin answers.
      assert.equal(new URL(program.urls.main).origin, origin);
      assert.equal((await bridge_of(program).call('get_config')).status, 200);
      // And its single-instance socket: a later launch hands over to it and ends.
      assert.equal(await launch_again(program, update.program), 0);
    });
  });
});
