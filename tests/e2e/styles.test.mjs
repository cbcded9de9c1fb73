import assert from 'node:assert/strict';
import { mkdir, truncate, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';
import { open_page } from './support/browser.mjs';
import { ONBOARDED_CONFIG, until_file, write_json } from './support/data_folder.mjs';
import { program_suite } from './support/suites.mjs';

const PHI = 'phi-3-mini.gguf';

// Automatic styles with an installed style brain: a sparse file of the size the program
// takes for a whole model.
async function prepare(data_dir) {
  await write_json(data_dir, 'config.json', { ...ONBOARDED_CONFIG, writing_style: 'auto', llm_model: PHI });
  const model = path.join(data_dir, 'models', PHI);
  await mkdir(path.dirname(model), { recursive: true });
  await writeFile(model, '');
  await truncate(model, 50 * 1024 * 1024);
}

describe('the writing styles view against the real program', () => {
  const suite = program_suite({ prepare });

  it('saves each control into config.json', async () => {
    const page = await open_page(suite.browser, suite.program.urls.main);
    await page.getByTestId('sidebar').getByRole('button', { name: 'Styles' }).click();
    const view = page.getByTestId('view-styles');
    const brain = view.getByTestId('style-brain');
    await brain.getByText('Online', { exact: true }).waitFor();
    assert.match(await brain.textContent(), /Local Style Brain: Phi-3 Mini \(2\.4 GB\)/);

    const config = path.join(suite.program.data_dir, 'config.json');
    const card = (title) => view.getByRole('region', { name: title });
    const steps = [
      [view.getByRole('switch', { name: 'AI Style Refinement' }), { ai_polish: false }],
      // A chip while styles are automatic switches to the presets in the same save.
      [card('Notes & Documents').getByRole('button', { name: 'Technical / Code' }), { other_style: 'technical', writing_style: 'custom' }],
      [view.getByRole('button', { name: 'Auto-Detect' }), { writing_style: 'auto' }],
      [view.getByRole('button', { name: 'Manual Presets', exact: true }), { writing_style: 'custom' }],
      [card('Work & Teams').getByRole('button', { name: 'Action Bullets' }), { work_style: 'bullets' }],
      [card('Personal Chat').getByRole('button', { name: 'Friendly' }), { personal_style: 'warm' }],
      [card('Email Correspondence').getByRole('button', { name: 'Executive Brief' }), { email_style: 'executive' }],
      [view.getByRole('switch', { name: 'Smart Filler & Stutter Elimination' }), { smart_cleanup: false }],
    ];
    let expected = { ...ONBOARDED_CONFIG, writing_style: 'auto', llm_model: PHI };
    for (const [control, change] of steps) {
      await control.click();
      expected = { ...expected, ...change };
      const wanted = expected;
      await until_file(config, (c) => Object.entries(wanted).every(([key, value]) => c[key] === value), JSON.stringify(change));
    }

    await view.getByRole('button', { name: 'Manage Style Brains' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByTestId(`model-row-${PHI}`).waitFor();
    assert.deepEqual(page.failures, []);
  });
});
