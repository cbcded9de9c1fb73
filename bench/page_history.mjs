#!/usr/bin/env node
// The dashboard in Chromium against the real program with a history of 10,000 typical
// dictations (20 a day): the first paint from the page request, the history view's first
// render after its navigation click, and one search keystroke. Goals: first render at most
// 300 ms, keystroke at most 50 ms. Median of RUNS.
//
//   bench/page_history [BUILD_DIR] [RUNS]      (defaults: build, 5)
import { launch_browser, open_page } from '../tests/e2e/support/browser.mjs';
import { ONBOARDED_CONFIG, write_history_db, write_json } from '../tests/e2e/support/data_folder.mjs';
import { start_program } from '../tests/e2e/support/program.mjs';

const ENTRIES = 10_000;
const RUNS = Number(process.argv[2] ?? 5);
const WORDS = 'please send the quarterly report to the team by friday afternoon and copy the notes'.split(' ');

function rows() {
  const noon = new Date();
  noon.setHours(12, 0, 0, 0);
  const newest = Math.floor(noon.getTime() / 1000);
  return Array.from({ length: ENTRIES }, (_, i) => {
    const text = `${WORDS.slice(0, 8 + (i % 8)).join(' ')}, entry ${i}.`;
    return {
      timestamp: newest - Math.floor(i / 20) * 86_400 - (i % 20) * 600,
      text: text[0].toUpperCase() + text.slice(1),
      raw_text: i % 2 ? `um ${text}` : null,
      is_ai_edited: i % 2 === 1,
    };
  });
}

// Milliseconds from `start` in the page until the condition holds and the frame is painted.
const measure_in_page = (action, condition) =>
  async function (page) {
    return page.evaluate(
      async ([action_source, condition_source]) => {
        const act = new Function(action_source);
        const done = new Function(condition_source);
        const start = performance.now();
        act();
        while (!done()) await new Promise((resolve) => requestAnimationFrame(resolve));
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        return performance.now() - start;
      },
      [action, condition],
    );
  };

const open_history = measure_in_page(
  `[...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'History').click();`,
  `return document.querySelectorAll('[data-testid="history-card"]').length > 0;`,
);
const type_key = measure_in_page(
  `const input = document.querySelector('input[placeholder^="Search all"]');
   const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
   set.call(input, input.value + '7');
   input.dispatchEvent(new Event('input', { bubbles: true }));`,
  `return /^\\d+ dictations?$/.test(document.querySelector('.history-count')?.textContent ?? '') &&
     document.querySelector('.history-count').textContent !== window.__count_before;`,
);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const program = await start_program({
  prepare: async (data_dir) => {
    await write_json(data_dir, 'config.json', ONBOARDED_CONFIG);
    await write_history_db(data_dir, rows());
  },
});
const browser = await launch_browser();
const results = { paint: [], render: [], keystroke: [] };
try {
  for (let run = 0; run < RUNS; run++) {
    const page = await open_page(browser, program.urls.main);
    await page.getByTestId('view-home').waitFor({ timeout: 60_000 });
    results.paint.push(
      await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN),
    );
    results.render.push(await open_history(page));
    await page.evaluate(() => {
      window.__count_before = document.querySelector('.history-count').textContent;
    });
    results.keystroke.push(await type_key(page));
    await page.close();
  }
} finally {
  await browser.close();
  await program.stop();
}
const row = (name, values, goal) =>
  console.log(`${name.padEnd(44)} ${median(values).toFixed(1).padStart(7)} ms${goal ? `   (goal <= ${goal} ms)` : ''}`);
console.log(`history of ${ENTRIES} entries, median of ${RUNS} runs`);
row('dashboard first contentful paint', results.paint);
row('history view: first render after the click', results.render, 300);
row('history view: one search keystroke', results.keystroke, 50);
