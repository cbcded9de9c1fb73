import { describe, expect, it } from 'vitest';
import type { AppConfig } from '../app_config';
import { keycap_label } from '../format';
import {
  INITIAL_TRIAL,
  NO_SPEECH,
  finished_settings,
  meter_bar_height,
  shortcut_label,
  shortcut_learned,
  shows_logo,
  hotkey_parts,
  trial_event,
  type TrialEvent,
  type TrialState,
} from './wizard_state';

const play = (events: TrialEvent[], from: TrialState = INITIAL_TRIAL) => events.reduce(trial_event, from);

describe('the wizard’s answer to backend events', () => {
  it.each([
    [0.08, false, 12, 4],
    [0.0801, true, 0, 5],
    [0.0801, true, 12, 12.976],
    [0.5, true, 12, 28],
  ])('a level of %s sets the signal: %s; bar %s is %s px', (level, signal, bar, height) => {
    const state = play([{ type: 'audio-volume', level }]);
    expect(state.signal).toBe(signal);
    expect(meter_bar_height(bar, level)).toBeCloseTo(height, 3);
  });

  it('keeps the signal after the level drops', () => {
    const state = play([{ type: 'audio-volume', level: 0.0801 }, { type: 'audio-volume', level: 0 }]);
    expect(state).toMatchObject({ signal: true, level: 0 });
  });

  it('runs a trial: pressed, ticks, released, recognised', () => {
    const recording = play([{ type: 'hotkey-pressed' }, { type: 'tick' }, { type: 'tick' }]);
    expect(recording).toMatchObject({ recording: true, transcribing: false, seconds: 2 });
    const done = play([{ type: 'hotkey-released' }, { type: 'onboarding-transcribed', text: 'Hello there' }], recording);
    expect(done).toMatchObject({ recording: false, transcribing: false, recognised: 'Hello there', shortcutError: null });
    expect(shortcut_learned(done)).toBe(true);
    expect(play([{ type: 'hotkey-pressed' }], done)).toMatchObject({ seconds: 0, recognised: 'Hello there' });
  });

  it('ends a blank trial without changing anything else', () => {
    const before = play([{ type: 'onboarding-transcribed', text: 'Kept' }, { type: 'hotkey-released' }]);
    expect(play([{ type: 'onboarding-transcribed', text: '  ' }], before)).toEqual({ ...before, transcribing: false });
  });

  it('shows the no-speech text for an empty error and clears the earlier text', () => {
    const state = play([{ type: 'onboarding-transcribed', text: 'Earlier' }, { type: 'onboarding-transcription-error', message: '' }]);
    expect(state).toMatchObject({ shortcutError: NO_SPEECH, recognised: '' });
    expect(shortcut_learned(state)).toBe(false);
    const next = play([{ type: 'hotkey-pressed' }], state);
    expect(next.shortcutError).toBeNull();
  });
});

describe('keycaps', () => {
  it.each([
    ['CTRL+SHIFT+D', ['Ctrl', 'Shift', 'D'], 'Ctrl + Shift + D', [false, false, false]],
    ['Meta+Alt', ['Win', 'Alt'], 'Win + Alt', [true, false]],
  ])('%s', (hotkey, labels, label, logos) => {
    expect(hotkey_parts(hotkey).map(keycap_label)).toEqual(labels);
    expect(shortcut_label(hotkey)).toBe(label);
    expect(hotkey_parts(hotkey).map(shows_logo)).toEqual(logos);
  });
});

describe('finished_settings', () => {
  it('marks setup done, the tour due, and takes the chosen models and GPU choice', () => {
    const config = { has_onboarded: false, guided_tour_completed: true, use_gpu: true, hotkey: 'Meta+Alt' } as AppConfig;
    expect(finished_settings(config, 'small', 'phi-3-mini.gguf', false)).toEqual({
      has_onboarded: true,
      guided_tour_completed: false,
      use_gpu: false,
      model_size: 'small',
      llm_model: 'phi-3-mini.gguf',
      hotkey: 'Meta+Alt',
    });
  });
});
