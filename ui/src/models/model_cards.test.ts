import { describe, expect, it } from 'vitest';
import { find_llm_card, find_whisper_card, LLM_MODEL_CARDS, WHISPER_MODEL_CARDS } from './model_cards';

// The opener's URL scope: only these may be opened from the page.
const OPENER_SCOPE = [/^mailto:/, /^tel:/, /^http:\/\//, /^https:\/\//];

describe('model cards', () => {
  it.each([
    ['tiny', 'Tiny', undefined],
    ['large-v3', 'Large V3', undefined],
    ['auto', undefined, 'Auto Brain'],
    ['gemma-2-2b.gguf', undefined, 'Gemma 2 2B'],
    ['mistral-nemo-12b.gguf', undefined, 'Mistral NeMo 12B'],
    ['my-own-model.gguf', undefined, undefined],
    ['', undefined, undefined],
    ['Tiny', undefined, undefined],
  ])('finds %s: speech %s, style brain %s', (id, speech, brain) => {
    expect(find_whisper_card(id)?.name).toBe(speech);
    expect(find_llm_card(id)?.name).toBe(brain);
  });

  it('keeps the catalogue order and gives "auto" no licence record', () => {
    expect(WHISPER_MODEL_CARDS.map((card) => card.id)).toEqual(['tiny', 'base', 'small', 'medium', 'large-v3']);
    expect(LLM_MODEL_CARDS.map((card) => card.id)).toEqual([
      'auto',
      'phi-3-mini.gguf',
      'gemma-2-2b.gguf',
      'llama-3-8b.gguf',
      'mistral-nemo-12b.gguf',
    ]);
    expect(find_llm_card('auto')?.licence).toBeUndefined();
  });

  it('asks acceptance exactly for the models the backend holds licence terms for', () => {
    const gated = [...WHISPER_MODEL_CARDS, ...LLM_MODEL_CARDS].filter((card) => card.licence?.requiresAcceptance);
    expect(gated.map((card) => card.id)).toEqual(['gemma-2-2b.gguf', 'llama-3-8b.gguf']);
    expect(new Set(WHISPER_MODEL_CARDS.map((card) => card.licence)).size).toBe(1);
    expect(find_whisper_card('small')?.licence).toMatchObject({ publisher: 'OpenAI', name: 'MIT License' });
  });

  it('links every licence and policy to an address the opener may open', () => {
    const addresses = LLM_MODEL_CARDS.concat(WHISPER_MODEL_CARDS)
      .flatMap((card) => (card.licence ? [card.licence.url, card.licence.policyUrl] : []))
      .filter((url): url is string => url !== undefined);
    expect(addresses).toHaveLength(11);
    for (const url of addresses) {
      expect(OPENER_SCOPE.some((pattern) => pattern.test(url)), url).toBe(true);
      expect(() => new URL(url), url).not.toThrow();
    }
  });

  it('ends the Gemma notice with the terms address without its scheme', () => {
    const gemma = find_llm_card('gemma-2-2b.gguf')!.licence!;
    expect(gemma.notice).toBe(
      `Gemma is provided under and subject to the Gemma Terms of Use found at ${gemma.url.replace('https://', '')}`,
    );
    expect(find_llm_card('llama-3-8b.gguf')!.licence!.notice).toBe('Built with Meta Llama 3');
  });
});
