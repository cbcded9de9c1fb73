import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../test/fake_bridge';
import type { PresenceMap } from './check_all_models';

const KEY = 'ef'.repeat(32);

async function load(fake: FakeBridge) {
  window.location.hash = `#label=main&key=${KEY}`;
  vi.stubGlobal('fetch', fake.fetch);
  vi.resetModules();
  return (await import('./check_all_models')).check_all_models;
}

afterEach(() => vi.unstubAllGlobals());

describe('check_all_models', () => {
  it('replaces both maps with every answer, never asking about "auto"', async () => {
    const installed = new Set(['small', 'gemma-2-2b.gguf']);
    const fake = new FakeBridge()
      .reply('/ipc/check_model_exists', (args) => ({ status: 200, body: installed.has((args as { modelSize: string }).modelSize) }))
      .reply('/ipc/check_llm_exists', (args) => ({ status: 200, body: installed.has((args as { modelName: string }).modelName) }));
    const check_all_models = await load(fake);
    const speech = vi.fn<(present: PresenceMap) => void>();
    const language = vi.fn<(present: PresenceMap) => void>();
    await check_all_models(speech, language);
    expect(speech).toHaveBeenCalledExactlyOnceWith({ tiny: false, base: false, small: true, medium: false, 'large-v3': false });
    expect(language).toHaveBeenCalledExactlyOnceWith({
      'phi-3-mini.gguf': false,
      'gemma-2-2b.gguf': true,
      'llama-3-8b.gguf': false,
      'mistral-nemo-12b.gguf': false,
    });
    expect(fake.calls.some((call) => JSON.stringify(call.body).includes('"auto"'))).toBe(false);
  });

  it('abandons the rest at the first failure and keeps a map whose checks did not all answer', async () => {
    const fake = new FakeBridge()
      .reply('/ipc/check_model_exists', { status: 200, body: true })
      .reply('/ipc/check_llm_exists', (args) =>
        (args as { modelName: string }).modelName === 'gemma-2-2b.gguf'
          ? { status: 400, body: 'disk gone' }
          : { status: 200, body: true },
      );
    const check_all_models = await load(fake);
    const speech = vi.fn();
    const language = vi.fn();
    await expect(check_all_models(speech, language)).rejects.toBe('disk gone');
    expect(speech).toHaveBeenCalledOnce();
    expect(language).not.toHaveBeenCalled();
    expect(fake.calls.filter((call) => call.path === '/ipc/check_llm_exists')).toHaveLength(2);
  });
});
