// Hooks shared by the browser suites: one chromium per suite and, where the real program
// is driven, a fresh program for each test.
import { after, afterEach, before, beforeEach } from 'node:test';
import { launch_browser } from './browser.mjs';
import { start_program } from './program.mjs';

export function browser_suite() {
  const suite = { browser: null };
  before(async () => {
    suite.browser = await launch_browser();
  });
  after(async () => {
    await suite.browser?.close();
  });
  return suite;
}

// `prepare` fills each test's data folder before the program starts.
export function program_suite({ prepare } = {}) {
  const suite = browser_suite();
  suite.program = null;
  beforeEach(async () => {
    suite.program = await start_program({ prepare });
  });
  afterEach(async () => {
    // Close the pages first so that they do not keep reaching for a stopped program.
    await Promise.all(suite.browser.context.pages().map((page) => page.close()));
    await suite.program?.stop();
    suite.program = null;
  });
  return suite;
}
