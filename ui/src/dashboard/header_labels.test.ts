import { describe, expect, it } from 'vitest';
import { llm_chip_label, polish_on, speech_chip_label } from './chip_labels';
import { language_label } from './language_options';

describe('content header labels', () => {
  it.each([
    ['hi_to_en', 'HI → EN Translate'],
    ['auto', 'Auto-Detect'],
    ['sw', 'sw'],
    ['', 'English (Standard)'],
    [undefined, 'English (Standard)'],
  ])('language %s reads %s', (language, label) => {
    expect(language_label(language)).toBe(label);
  });

  it.each([
    ['gemma-2-2b.gguf', 'gemma-2-2b'],
    ['auto', 'Auto Brain'],
    ['', 'Auto Brain'],
    ['my.gguf.model', 'my.gguf.model'],
  ])('style brain %s reads %s', (model, label) => {
    expect(llm_chip_label(model)).toBe(label);
  });

  it('names the speech model in capitals and counts only false as polish off', () => {
    expect(speech_chip_label('large-v3')).toBe('Whisper LARGE-V3');
    expect([true, false, undefined, null].map((value) => polish_on({ ai_polish: value as boolean }))).toEqual([true, false, true, true]);
  });
});
