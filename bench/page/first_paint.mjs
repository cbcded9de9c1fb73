// The dashboard's first paint in Chromium, measured from the page request: the real program
// started without a display, its main page loaded afresh RUNS times in one browser.
// Usage: bench/page/run BUILD_DIR  (prints a Markdown table of medians)
import { launch_browser, open_page } from '../../tests/e2e/support/browser.mjs';
import { ONBOARDED_CONFIG, write_json } from '../../tests/e2e/support/data_folder.mjs';
import { start_program } from '../../tests/e2e/support/program.mjs';

const RUNS = Number(process.env.RUNS ?? 15);

// Marks, in milliseconds from the request of the page, when the frame's sidebar (the
// settings have arrived) first appears.
function mark_dashboard() {
  new MutationObserver((_changes, observer) => {
    if (document.querySelector('[data-testid="sidebar"]')) {
      window.__dashboard_ms = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const program = await start_program({ prepare: (data_dir) => write_json(data_dir, 'config.json', ONBOARDED_CONFIG) });
const browser = await launch_browser();
const samples = { script: [], paint: [], dashboard: [] };
try {
  for (let run = 0; run < RUNS; run++) {
    const page = await open_page(browser, program.urls.main, { before_load: (p) => p.addInitScript(mark_dashboard) });
    await page.waitForFunction(() => window.__dashboard_ms !== undefined);
    await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
    const times = await page.evaluate(() => ({
      script: performance.getEntriesByType('resource').find((entry) => entry.name.includes('/assets/index-'))?.responseEnd,
      paint: performance.getEntriesByName('first-contentful-paint')[0].startTime,
      dashboard: window.__dashboard_ms,
    }));
    for (const key of Object.keys(samples)) samples[key].push(times[key]);
    await page.close();
  }
} finally {
  await browser.close();
  await program.stop();
}

console.log(`| measure (median of ${RUNS} loads) | ms from the page request |`);
console.log('|---|---|');
console.log(`| the page script has arrived (the floor) | ${median(samples.script).toFixed(1)} |`);
console.log(`| first contentful paint (the title bar) | ${median(samples.paint).toFixed(1)} |`);
console.log(`| the whole frame drawn with the loaded settings | ${median(samples.dashboard).toFixed(1)} |`);
