import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import toast from 'react-hot-toast';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../../app_config';
import { calls_to, dashboard_bridge, ONBOARDED_CONFIG, open_dashboard, settle } from '../../test/dashboard_fixture';
import { StylesView, type StylesViewProps } from './StylesView';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// Manual presets ("professional" is the stored default), polish and clean-up on.
const CONFIG = ONBOARDED_CONFIG as AppConfig;

function show(config: Partial<AppConfig> = {}, props: Partial<StylesViewProps> = {}) {
  const saveConfig = vi.fn(async (_config: AppConfig) => {});
  const onOpenSettings = vi.fn();
  render(<StylesView config={{ ...CONFIG, ...config }} saveConfig={saveConfig} onOpenSettings={onOpenSettings} {...props} />);
  return { saveConfig, onOpenSettings };
}

const press = (name: string, within_card?: string) =>
  fireEvent.click(
    within_card
      ? within(screen.getByRole('region', { name: within_card })).getByRole('button', { name })
      : screen.getByRole(name.startsWith('switch:') ? 'switch' : 'button', { name: name.replace('switch:', '') }),
  );

describe('the style controls', () => {
  it.each<[string, Partial<AppConfig>, string, string | undefined, Partial<AppConfig>]>([
    ['the polish switch', {}, 'switch:AI Style Refinement', undefined, { ai_polish: false }],
    ['the polish switch, polish off', { ai_polish: false }, 'switch:AI Style Refinement', undefined, { ai_polish: true }],
    ['"Auto-Detect"', {}, 'Auto-Detect', undefined, { writing_style: 'auto' }],
    ['"Manual Presets"', { writing_style: 'auto' }, 'Manual Presets', undefined, { writing_style: 'custom' }],
    ['a chip in automatic mode', { writing_style: 'auto' }, 'Expressive', 'Personal Chat', { personal_style: 'expressive', writing_style: 'custom' }],
    ['a chip in manual mode', {}, 'Body Only', 'Email Correspondence', { email_style: 'quick_note', writing_style: 'custom' }],
    ['"bullets" on the notes card', {}, 'Bullet Points', 'Notes & Documents', { other_style: 'bullets', writing_style: 'custom' }],
    ['the clean-up switch', {}, 'switch:Smart Filler & Stutter Elimination', undefined, { smart_cleanup: false }],
  ])('%s saves once with its fields changed', (_control, config, name, card, change) => {
    const { saveConfig } = show(config);
    press(name, card);
    expect(saveConfig).toHaveBeenCalledTimes(1);
    expect(saveConfig).toHaveBeenCalledWith({ ...CONFIG, ...config, ...change });
  });

  it('"Manage Style Brains" opens the engine settings at the style brains', () => {
    const { onOpenSettings } = show();
    press('Manage Style Brains');
    expect(onOpenSettings).toHaveBeenCalledWith('engine', 'llm');
  });

  it('a failed save is not shown and breaks nothing', async () => {
    const saveConfig = vi.fn(async () => Promise.reject('disk full'));
    show({}, { saveConfig });
    press('Auto-Detect');
    await act(() => Promise.resolve());
    expect(screen.getByTestId('view-styles')).toBeTruthy();
  });
});

describe('what the view shows', () => {
  it('counts a missing polish setting as on, and any mode but "auto" as manual', () => {
    const { ai_polish: _dropped, ...without_polish } = CONFIG;
    render(<StylesView config={without_polish as AppConfig} saveConfig={vi.fn()} onOpenSettings={vi.fn()} />);
    expect(screen.getByRole('switch', { name: 'AI Style Refinement' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText('Active (Refined)')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Manual Presets' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('Manual category presets are active. Choose your preferred tone for each context below.')).toBeTruthy();
    cleanup();
    show({ ai_polish: false, writing_style: 'auto' });
    expect(screen.getByText('Direct Speech (Raw)')).toBeTruthy();
    expect(screen.getByText('Auto-Detect Active')).toBeTruthy();
  });

  it('marks each card\'s own setting, also while styles are automatic; "bullets" on one card leaves the other', () => {
    show({ writing_style: 'auto', work_style: 'bullets', other_style: 'polished' });
    const chosen = (card: string) =>
      within(screen.getByRole('region', { name: card }))
        .getAllByRole('button', { pressed: true })
        .map((chip) => chip.textContent);
    expect(chosen('Work & Teams')).toEqual(['Action Bullets']);
    expect(chosen('Notes & Documents')).toEqual(['Structured Prose']);
    expect(chosen('Personal Chat')).toEqual(['Casual & Direct']);
    expect(chosen('Email Correspondence')).toEqual(['Full Email']);
  });

  const PHI = 'phi-3-mini.gguf';
  it.each([
    ['auto with nothing installed', 'auto', {}, {}, 'Auto Brain (Adaptive)', 'Download Required', 'not downloaded yet'],
    ['auto with one model installed', 'auto', { [PHI]: false, 'gemma-2-2b.gguf': true }, {}, 'Auto Brain (Adaptive)', ' Online', 'engine active'],
    ['an empty choice', '', {}, {}, 'Auto Brain (Adaptive)', 'Download Required', 'not downloaded yet'],
    ['an installed model', PHI, { [PHI]: true }, {}, 'Phi-3 Mini (2.4 GB)', ' Online', 'engine active'],
    ['another model installed', PHI, { 'gemma-2-2b.gguf': true }, {}, 'Phi-3 Mini (2.4 GB)', 'Download Required', 'not downloaded yet'],
    ['a name outside the catalogue', 'mine.gguf', { [PHI]: true }, {}, 'Auto Brain', 'Download Required', 'not downloaded yet'],
    [
      'a download at 42.6 %',
      PHI,
      {},
      { [PHI]: { percent: 42.6, downloaded: 1_572_864, total: 3_690_000 } },
      'Phi-3 Mini (2.4 GB)',
      'Downloading 43%',
      'Downloading local model files (1.5 MB)...',
    ],
  ])('the style brain for %s', (_case, llm_model, downloadedLlms, downloadProgress, name, pill, line) => {
    show({ llm_model }, { downloadedLlms, downloadProgress });
    const card = screen.getByTestId('style-brain');
    expect(card.querySelector('strong')?.textContent).toBe(name);
    expect(card.querySelector('.styles-brain-pill')?.textContent).toBe(pill);
    expect(card.textContent).toContain(line);
  });
});

describe('in the dashboard', () => {
  it('a chip chosen while styles are automatic sends both fields in one save_config', async () => {
    const fake = dashboard_bridge({ ...ONBOARDED_CONFIG, writing_style: 'auto' });
    await open_dashboard(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Styles' }));
    await settle(() => screen.queryByRole('region', { name: 'Work & Teams' }) !== null, 'the styles view');
    fireEvent.click(within(screen.getByRole('region', { name: 'Work & Teams' })).getByRole('button', { name: 'Collaborative Team' }));
    await settle(() => calls_to(fake, 'save_config').length > 0, 'the save');
    expect(calls_to(fake, 'save_config')).toEqual([
      { config: { ...ONBOARDED_CONFIG, writing_style: 'custom', work_style: 'friendly' } },
    ]);
    // The copy changed at once: the card shows the choice before the backend answers again.
    expect(screen.getByRole('button', { name: 'Collaborative Team' }).getAttribute('aria-pressed')).toBe('true');
    act(() => toast.remove());
  });
});
