#!/usr/bin/env node
// The dashboard in Chromium against the real program with a history of 10,000 typical
// dictations (20 a day): the first paint from the page request, the history view's first
// render after its navigation click (whole, and after the old view's exit), and one search
// keystroke beside its floor. Goals: first render at most 300 ms, keystroke at most 50 ms.
// Median and best of RUNS.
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

// Milliseconds from the action in the page until the condition holds and the frame is painted.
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

// From the click on "History" until the first history card is painted; also from the end
// of the old view's exit (150 ms of fading that the view switch waits for) until then, the
// history view's own share. The exit is the frame's animation as the browser runs it.
async function open_history(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const old_view = document.querySelector('.view-frame');
    let exit_started;
    const exit = new Promise((resolve) => {
      exit_started = resolve;
    }).then((animation) => animation.finished.then(() => performance.now()));
    const animate = old_view.animate;
    old_view.animate = function (...args) {
      const animation = animate.apply(this, args);
      exit_started(animation);
      return animation;
    };
    const start = performance.now();
    [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'History').click();
    while (!document.querySelector('[data-testid="history-card"]')) await frame();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const painted = performance.now();
    return { total: painted - start, own: painted - (await exit) };
  });
}

const type_key = measure_in_page(
  `const input = document.querySelector('input[placeholder^="Search all"]');
   const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
   set.call(input, input.value + '7');
   input.dispatchEvent(new Event('input', { bubbles: true }));`,
  `return /^\\d+ dictations?$/.test(document.querySelector('.history-count')?.textContent ?? '') &&
     document.querySelector('.history-count').textContent !== window.__count_before;`,
);

// The floor of a keystroke: a change of one word beside the search field, drawn the same way.
const small_change = measure_in_page(
  `const word = document.createElement('span');
   word.textContent = 'word';
   document.querySelector('.history-search-row').append(word);
   window.__floor_word = word;`,
  `return true;`,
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
const results = { paint: [], render: [], own_render: [], floor: [], keystroke: [] };
try {
  for (let run = 0; run < RUNS; run++) {
    const page = await open_page(browser, program.urls.main);
    await page.getByTestId('view-home').waitFor({ timeout: 60_000 });
    results.paint.push(
      await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN),
    );
    const opened = await open_history(page);
    results.render.push(opened.total);
    results.own_render.push(opened.own);
    results.floor.push(await small_change(page));
    await page.evaluate(() => window.__floor_word.remove());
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
// The median, and the best run: on a shared machine the best is the nearest to the page's own cost.
const row = (name, values, goal) =>
  console.log(
    `${name.padEnd(44)} ${median(values).toFixed(1).padStart(7)} ms  (best ${Math.min(...values).toFixed(1).padStart(6)})` +
      (goal ? `   goal <= ${goal} ms` : ''),
  );
console.log(`history of ${ENTRIES} entries, median of ${RUNS} runs`);
row('dashboard first contentful paint', results.paint);
row('history view: first render after the click', results.render);
row('  of which after the old view has faded out', results.own_render, 300);
row('history view: one search keystroke', results.keystroke, 50);
row('  the floor: one word added beside the field', results.floor);
