// A shortcut recorded in the page from real key presses (xdotool on the Xvfb display, so
// the desktop's keyboard layout decides what the page is told) is then held with xdotool
// and must start a recording in the program that watches the keyboard, on a US and on a
// German layout.
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { WAIT_MS } from '../support/browser.mjs';
import { ONBOARDED_CONFIG, write_json } from '../support/data_folder.mjs';
import { start_program, start_program_on_display } from '../support/program.mjs';

const run = promisify(execFile);


async function xdotool(...args) {
  await run('xdotool', args);
}

async function until(condition, what) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The overlay is 80 px wide while idle and 210 px while a recording runs.
async function pill_width() {
  try {
    const { stdout } = await run('xwininfo', ['-name', 'Velmorin']);
    return Number(/Width: (\d+)/.exec(stdout)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

async function focus_window(title_pattern) {
  const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', title_pattern]);
  const id = stdout.trim().split('\n').pop();
  await xdotool('windowactivate', '--sync', id);
}

describe('a recorded shortcut starts a recording', { skip: !process.env.DISPLAY && 'needs an X11 display' }, () => {
  let browser;
  before(async () => {
    browser = await chromium.launch({
      executablePath: process.env.VELMORIN_CHROMIUM || '/usr/bin/chromium',
      headless: false,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
    });
  });
  after(async () => {
    await browser?.close();
    await run('setxkbmap', ['us']).catch(() => {});
  });

  const CASES = [
    { layout: 'us', shortcuts: [['shift+1', 'SHIFT+Key1'], ['ctrl+space', 'CTRL+Space'], ['alt+Up', 'ALT+Up']] },
    // On a German layout the key that types "z" sits where US keyboards have "y".
    { layout: 'de', shortcuts: [['ctrl+z', 'CTRL+Z'], ['shift+2', 'SHIFT+Key2']] },
  ];

  for (const { layout, shortcuts } of CASES) {
    it(`on the ${layout} layout`, async () => {
      await run('setxkbmap', [layout]);
      const page_side = await start_program({
        prepare: (data) => write_json(data, 'config.json', ONBOARDED_CONFIG),
      });
      const keyboard_side = await start_program_on_display(page_side);
      const config_file = path.join(page_side.data_dir, 'config.json');
      const stored_hotkey = async () => JSON.parse(await readFile(config_file, 'utf8')).hotkey;
      try {
        await until(async () => (await pill_width()) === 80, 'the overlay of the program on the display');
        // Chromium shows the page in a real window on the display.
        const page = await browser.newPage();
        await page.goto(page_side.urls.main);
        await page.getByTestId('sidebar').getByRole('button', { name: 'Settings' }).click();
        for (const [keys, saved] of shortcuts) {
          await page.getByTestId('hotkey-button').click();
          await focus_window('Chromium');
          await xdotool('key', '--clearmodifiers', keys);
          await until(async () => (await stored_hotkey()) === saved, `${saved} saved from the page`);

          await xdotool('keydown', keys);
          try {
            await until(async () => (await pill_width()) === 210, `a recording started by ${keys}`);
          } finally {
            await xdotool('keyup', keys);
          }
          await until(async () => (await pill_width()) === 80, 'the overlay back at rest');
        }
        await page.close();
      } finally {
        await keyboard_side.stop();
        await page_side.stop();
      }
    });
  }
});
