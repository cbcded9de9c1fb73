import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { LazyMotion, domAnimation } from 'motion/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../app_config';
import { invoke_command, subscribe_event } from '../platform/bridge';
import { CommandTable } from '../test/command_table';
import { OnboardingWizard } from './OnboardingWizard';

vi.mock('../platform/bridge', () => ({ invoke_command: vi.fn(), subscribe_event: vi.fn() }));

const CONFIG = { hotkey: 'CTRL+SHIFT+D', input_device: '', use_gpu: true, has_onboarded: false, guided_tour_completed: true } as AppConfig;

let table: CommandTable;
let handlers: Map<string, (event: { payload: unknown }) => void>;
const send = (name: string, payload: unknown = null) => act(() => handlers.get(name)?.({ payload }));

beforeEach(() => {
  vi.spyOn(window.HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
  table = new CommandTable({
    set_pill_visibility: () => null,
    watch_audio_level: () => null,
    warm_llm: () => null,
    check_model_exists: () => true,
    check_llm_exists: () => true,
    get_hardware_recommendation: () => ({ profile: 'power', reason: 'Plenty of memory.', specs_summary: '16 GB RAM', use_gpu: false }),
  });
  vi.mocked(invoke_command).mockImplementation(table.invoke);
  handlers = new Map();
  vi.mocked(subscribe_event).mockImplementation(async (name, handler) => {
    handlers.set(name, handler as (event: { payload: unknown }) => void);
    return () => handlers.delete(name);
  });
});
afterEach(cleanup);

function open() {
  const order: string[] = [];
  const saveConfig = vi.fn(async (_config: AppConfig) => {});
  let release = () => {};
  const onComplete = vi.fn(
    (_config: AppConfig) =>
      new Promise<void>((resolve) => {
        order.push('onComplete');
        release = resolve;
      }),
  );
  table.set('warm_llm', () => order.push('warm_llm'));
  render(
    <LazyMotion features={domAnimation}>
      <OnboardingWizard config={CONFIG} saveConfig={saveConfig} devices={['USB Mic']} onComplete={onComplete} />
    </LazyMotion>,
  );
  return { saveConfig, onComplete, order, finishSave: () => act(() => release()) };
}

const press = async (name: string | RegExp) => fireEvent.click(await screen.findByRole('button', { name }));

describe('OnboardingWizard', () => {
  it('walks a new user through to a finished setup', async () => {
    const { saveConfig, onComplete, order, finishSave } = open();
    await waitFor(() => expect(table.called('set_pill_visibility')).toEqual([{ visible: false }]));
    await press(/Set Up Velmorin/);

    const mic_continue = await screen.findByRole('button', { name: /Continue/ });
    // The microphone check hears the room without a dictation, so the wizard asks for the level.
    expect(table.called('watch_audio_level').length).toBeGreaterThan(0);
    send('audio-volume', 0.08);
    expect(mic_continue).toHaveProperty('disabled', true);
    send('audio-volume', 0.0801);
    expect(mic_continue).toHaveProperty('disabled', false);
    fireEvent.click(mic_continue);

    expect(await screen.findByText('Plenty of memory.')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByText('Ready')).toHaveLength(2));
    await press(/Continue/);
    await waitFor(() => expect(saveConfig).toHaveBeenCalledWith({ ...CONFIG, model_size: 'small', llm_model: 'phi-3-mini.gguf', use_gpu: false }));

    expect(await screen.findByRole('img', { name: 'Shortcut: Ctrl + Shift + D' })).toBeTruthy();
    const trial_continue = screen.getByRole('button', { name: /Continue/ });
    send('hotkey-pressed');
    expect(screen.getByText('0:00')).toBeTruthy();
    send('hotkey-released');
    expect(screen.getByText('Transcribing...')).toBeTruthy();
    send('onboarding-transcribed', 'Hello world');
    expect(screen.getByText('“Hello world”')).toBeTruthy();
    send('onboarding-transcription-error', '');
    expect(screen.getByText('No speech detected. Hold the keys and speak clearly.')).toBeTruthy();
    expect(trial_continue).toHaveProperty('disabled', true);
    send('hotkey-pressed');
    send('hotkey-released');
    send('onboarding-transcribed', 'Second try');
    fireEvent.click(trial_continue);

    expect(await screen.findByText('Hold Ctrl + Shift + D to speak anywhere')).toBeTruthy();
    expect(screen.getByText('Whisper Small')).toBeTruthy();
    await press(/Launch Velmorin/);
    expect(onComplete).toHaveBeenCalledWith({
      ...CONFIG,
      has_onboarded: true,
      guided_tour_completed: false,
      model_size: 'small',
      llm_model: 'phi-3-mini.gguf',
      use_gpu: false,
    });
    expect(table.called('set_pill_visibility').at(-1)).toEqual({ visible: true });
    expect(order).toEqual(['onComplete']);
    await finishSave();
    await waitFor(() => expect(order).toEqual(['onComplete', 'warm_llm']));
  });

  it('asks before exiting and keeps setting up on Escape', async () => {
    table.set('exit_app', () => null);
    open();
    await press('Exit setup');
    expect(screen.getByRole('alertdialog', { name: 'Exit setup?' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Keep setting up' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await press('Exit setup');
    await press('Exit Velmorin');
    expect(table.names()).toContain('exit_app');
  });
});
