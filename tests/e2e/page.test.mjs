import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { call_command, open_page, until_gpu_use_settled, WAIT_MS } from './support/browser.mjs';
import { program_suite } from './support/suites.mjs';

const TITLE = 'Velmorin — High-Performance Private Dictation';
const CHIME = fileURLToPath(new URL('../../app/sounds/chime.mp3', import.meta.url));

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

describe('the page in both windows', () => {
  const suite = program_suite();

  it('loads in each window and shows what its label asks for', async () => {
    const main = await open_page(suite.browser, suite.program.urls.main);
    await main.getByTestId('sidebar').waitFor();
    assert.equal(await main.title(), TITLE);
    assert.equal(await main.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await main.getByTestId('pill').count(), 0);
    // The logo is served from the embedded files and shows as an image.
    const logo_width = await main.locator('.titlebar-mark').evaluate((image) => image.naturalWidth);
    assert.ok(logo_width > 0, 'the logo loaded');
    // The page's chime is the program's own, byte for byte.
    const chime = await main.evaluate(async () => {
      const response = await fetch('/assets/chime-tQkiHpVb.mp3');
      return [...new Uint8Array(await response.arrayBuffer())];
    });
    assert.equal(sha256(Buffer.from(chime)), sha256(await readFile(CHIME)));

    const pill = await open_page(suite.browser, suite.program.urls['ruridi-pill']);
    await pill.getByTestId('pill').waitFor();
    assert.equal(await pill.getByTestId('pill').getAttribute('data-accent'), '#007aff');
    assert.equal(await pill.getByTestId('dashboard').count(), 0);

    assert.deepEqual([...main.failures, ...pill.failures], []);
  });

  it('saves settings through the bridge and reads them back', async () => {
    const main = await open_page(suite.browser, suite.program.urls.main);
    await main.getByTestId('dashboard').waitFor();
    await until_gpu_use_settled(main);

    const loaded = await call_command(main, 'get_config');
    assert.equal(loaded.status, 200);
    assert.equal(Object.keys(loaded.body).length, 20);
    assert.equal(loaded.body.theme, 'dark');

    // Text from outside must arrive as text: quotes, markup and Devanagari unchanged.
    const language = `Ctrl+"</script><img src=x onerror="window.injected=1">+नमस्ते`;
    const changed = { ...loaded.body, theme: 'light', accent_color: '#ff9500', language };
    assert.deepEqual(await call_command(main, 'save_config', { config: changed }), { status: 200, body: null });
    assert.deepEqual(await call_command(main, 'get_config'), { status: 200, body: changed });

    const stored = JSON.parse(await readFile(path.join(suite.program.data_dir, 'config.json'), 'utf8'));
    assert.equal(stored.language, language);

    // The language button shows a value it does not know as it stands.
    const label = main.getByTestId('language-label');
    await main.waitForFunction(
      (text) => document.querySelector('[data-testid="language-label"]')?.textContent === text,
      language,
      { timeout: WAIT_MS },
    );
    assert.equal(await label.locator('img').count(), 0);
    assert.equal(await main.evaluate(() => window.injected), undefined);
  });

  it('sends "config-updated" to both windows', async () => {
    const main = await open_page(suite.browser, suite.program.urls.main);
    const pill = await open_page(suite.browser, suite.program.urls['ruridi-pill']);
    await main.getByTestId('sidebar').waitFor();
    await pill.getByTestId('pill').waitFor();
    await until_gpu_use_settled(main);

    const { body: config } = await call_command(main, 'get_config');
    const saved = await call_command(main, 'save_config', { config: { ...config, theme: 'light', accent_color: '#FF9500' } });
    assert.equal(saved.status, 200);

    await main.waitForFunction(
      () =>
        document.documentElement.dataset.theme === 'light' &&
        document.body.dataset.theme === 'light' &&
        document.documentElement.style.getPropertyValue('--accent-rgb') === '255, 149, 0',
      null,
      { timeout: WAIT_MS },
    );
    await pill.waitForFunction(
      () => document.querySelector('[data-testid="pill"]')?.dataset.accent === '#FF9500',
      null,
      { timeout: WAIT_MS },
    );
    assert.deepEqual([...main.failures, ...pill.failures], []);
  });
});
