// Debian's chromium, driven by playwright-core, with a fresh profile and no traffic of
// its own beyond the pages under test.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.VELMORIN_CHROMIUM || '/usr/bin/chromium';
// How long a test waits for the page or the program to reach a state. What it catches is a state
// never reached; under the load of scripts/test the slowest wait seen took 3.3 s here and once
// more than 15 s in a fresh clone's run, so the bound stays far above both.
export const WAIT_MS = 90_000;

export async function launch_browser() {
  const profile = await mkdtemp(path.join(tmpdir(), 'velmorin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  context.setDefaultTimeout(WAIT_MS);
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Opens a window's page and collects what went wrong in it. `before_load` prepares the
// page before its first script runs (a fake clock, for one).
export async function open_page(browser, url, { before_load } = {}) {
  const page = await browser.context.newPage();
  page.failures = [];
  page.on('pageerror', (error) => page.failures.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => {
    // The web fonts' host is unreachable here; the page must do without it.
    if (new URL(request.url()).hostname === '127.0.0.1') page.failures.push(`request failed: ${request.url()}`);
  });
  await before_load?.(page);
  await page.goto(url);
  return page;
}

// Calls a command through the bridge the way the page does, with the window's key.
export function call_command(page, name, args = {}) {
  return page.evaluate(
    async ([name, args]) => {
      const key = new URLSearchParams(location.hash.slice(1)).get('key');
      const response = await fetch(`/ipc/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      return { status: response.status, body: await response.json() };
    },
    [name, args],
  );
}

// The dashboard's first load switches GPU use off where no GPU is found by saving the settings
// it read. A test that writes the settings waits for that save, which could else land after its own.
export async function until_gpu_use_settled(page) {
  const { body: probe } = await call_command(page, 'check_gpu_availability');
  if (probe[0]) return;
  await wait_for(
    async () => (await call_command(page, 'get_config')).body.use_gpu === false,
    'the dashboard to switch GPU use off',
    WAIT_MS,
  );
}

// Checks the condition every 50 ms until it holds.
export async function wait_for(condition, what, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
