import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandTable } from '../test/command_table';
import {
  INTERRUPTED,
  ModelSetup,
  NOT_VERIFIED,
  both_ready,
  gpu_choice,
  licence_declined_text,
  progress_text,
  status_of,
  type SetupState,
} from './model_setup';

// A missing recommendation is logged; the tests look at the state instead.
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A backend with a set of installed models; downloads end only when the test sends the
// outcome event, and a completed download installs the file unless `lost` names it.
function backend(installed: string[], options: { recommendation?: unknown; accept?: boolean; lost?: string[] } = {}) {
  const present = new Set(installed);
  const table = new CommandTable({
    check_model_exists: ({ modelSize }) => present.has(modelSize as string),
    check_llm_exists: ({ modelName }) => present.has(modelName as string),
    download_missing_model: () => null,
    download_llm: () => null,
    cancel_download: () => null,
    get_hardware_recommendation: () => {
      if (!options.recommendation) throw 'no probe';
      return options.recommendation;
    },
  });
  const history: SetupState[] = [];
  const ensureAccepted = vi.fn(async () => options.accept ?? true);
  const setup = new ModelSetup(table.invoke, ensureAccepted, (state) => history.push(state));
  const complete = async (model: string) => {
    if (!options.lost?.includes(model)) present.add(model);
    setup.on_complete({ model });
    await settle();
  };
  const statuses = (...keys: string[]) => keys.map((key) => status_of(setup.state, key).status);
  const ever = (key: string, status: string) => history.some((state) => status_of(state, key).status === status);
  return { table, setup, ensureAccepted, complete, statuses, ever };
}

describe('the model-setup run', () => {
  it('shows both models ready at once when both are installed', async () => {
    const { setup, statuses } = backend(['base', 'gemma-2-2b.gguf']);
    setup.start();
    await settle();
    expect(statuses('base', 'gemma-2-2b.gguf')).toEqual(['ready', 'ready']);
    expect(both_ready(setup.state)).toBe(true);
  });

  it('goes straight to the language model when the speech model is installed, never waiting', async () => {
    const { setup, table, complete, statuses, ever } = backend(['base']);
    const run = setup.run();
    await settle();
    expect(table.called('download_missing_model')).toEqual([]);
    expect(table.called('download_llm')).toEqual([{ modelName: 'gemma-2-2b.gguf' }]);
    await complete('gemma-2-2b.gguf');
    await run;
    expect(statuses('base', 'gemma-2-2b.gguf')).toEqual(['ready', 'ready']);
    expect(ever('gemma-2-2b.gguf', 'queued')).toBe(false);
    expect(setup.state.busy).toBe(false);
  });

  it('installs both in turn, the language model waiting while the speech model downloads', async () => {
    const { setup, table, complete, statuses } = backend([]);
    const run = setup.run();
    await settle();
    expect(statuses('base', 'gemma-2-2b.gguf')).toEqual(['downloading', 'queued']);
    expect(setup.state.busy).toBe(true);
    setup.choose('power');
    expect(setup.state.chosen).toBe('efficient');
    setup.on_progress({ model: 'base', percent: 42.4, downloaded: 1024, total: 2048 });
    expect(progress_text(status_of(setup.state, 'base'))).toBe('Downloading… 42% · 1 KB / 2 KB');
    setup.on_progress({ model: 'base', percent: 140, downloaded: 10, total: 0 });
    expect(progress_text(status_of(setup.state, 'base'))).toBe('Connecting…');
    expect(status_of(setup.state, 'base').percent).toBe(100);
    setup.on_progress({ model: 'base', percent: 100.0, downloaded: 2048, total: 2048, phase: 'finalizing' });
    expect(statuses('base')).toEqual(['finalizing']);
    expect(progress_text(status_of(setup.state, 'base'))).toBe('Finalizing…');
    await complete('base');
    expect(statuses('base', 'gemma-2-2b.gguf')).toEqual(['ready', 'downloading']);
    expect(table.names().filter((name) => name.startsWith('download'))).toEqual(['download_missing_model', 'download_llm']);
    await complete('gemma-2-2b.gguf');
    await run;
    expect(both_ready(setup.state)).toBe(true);
    expect(setup.state.error).toBeNull();
  });

  it.each([
    ['a cancel', { message: 'Download cancelled', cancelled: true }, 'cancelled', null],
    ['a backend error', { message: 'HTTP 503', cancelled: false }, 'failed', 'HTTP 503'],
    ['an error without a message', { cancelled: false }, 'failed', INTERRUPTED],
  ])('ends the run on %s during the speech model, the waiting model back to missing', async (_, payload, status, banner) => {
    const { setup, table, statuses } = backend([]);
    const run = setup.run();
    await settle();
    setup.cancel();
    expect(table.called('cancel_download')).toEqual([{ modelName: 'base' }]);
    setup.on_error({ model: 'base', ...payload });
    await run;
    expect(statuses('base', 'gemma-2-2b.gguf')).toEqual([status, 'missing']);
    expect(setup.state.error).toBe(banner);
    expect(setup.state.busy).toBe(false);
  });

  it('asks for the licence first and downloads nothing when it is declined', async () => {
    const { setup, table, ensureAccepted } = backend([], { accept: false });
    await setup.run();
    expect(ensureAccepted).toHaveBeenCalledWith(expect.objectContaining({ id: 'gemma-2-2b.gguf' }));
    expect(setup.state.error).toBe(licence_declined_text('Gemma 2 2B'));
    expect(table.names().some((name) => name.startsWith('download'))).toBe(false);
    expect(setup.state.busy).toBe(false);
  });

  it('does not ask about an installed language model', async () => {
    const { setup, ensureAccepted, complete } = backend(['gemma-2-2b.gguf']);
    const run = setup.run();
    await settle();
    await complete('base');
    await run;
    expect(ensureAccepted).not.toHaveBeenCalled();
    expect(both_ready(setup.state)).toBe(true);
  });

  it('fails the row when the file is missing after the download completed', async () => {
    const { setup, complete, statuses } = backend([], { lost: ['base'] });
    const run = setup.run();
    await settle();
    await complete('base');
    await run;
    expect(statuses('base', 'gemma-2-2b.gguf')).toEqual(['failed', 'missing']);
    expect(setup.state.error).toBe(NOT_VERIFIED);
  });

  it('reports a refused command as an interrupted download of the current model', async () => {
    const { setup, table, statuses } = backend(['base']);
    table.set('download_llm', () => {
      throw 'refused';
    });
    await setup.run();
    expect(statuses('base', 'gemma-2-2b.gguf')).toEqual(['ready', 'failed']);
    expect(setup.state.error).toBe(INTERRUPTED);
  });

  it('ignores progress and outcomes of downloads it did not start', async () => {
    const { setup, statuses } = backend([]);
    setup.start();
    await settle();
    setup.on_progress({ model: 'base', percent: 50, downloaded: 1, total: 2 });
    setup.on_error({ model: 'base', message: 'x', cancelled: false });
    expect(statuses('base')).toEqual(['missing']);
  });
});

describe('the recommendation and the choice of setup', () => {
  it('opens on the recommended setup with its GPU choice', async () => {
    const { setup, table } = backend([], { recommendation: { profile: 'power', reason: 'r', specs_summary: 's', use_gpu: true } });
    setup.start();
    await settle();
    expect(setup.state.chosen).toBe('power');
    expect(gpu_choice(setup.state)).toBe(true);
    expect(table.called('check_model_exists').at(-1)).toEqual({ modelSize: 'small' });
  });

  it('keeps "efficient" and no GPU without a recommendation', async () => {
    const { setup } = backend([]);
    setup.start();
    await settle();
    expect(setup.state.chosen).toBe('efficient');
    expect(gpu_choice(setup.state)).toBe(false);
  });

  it('drops presence answers that arrive after the profile changed again', async () => {
    const { setup, table, statuses } = backend(['small', 'phi-3-mini.gguf']);
    let release: (value: boolean) => void = () => undefined;
    table.set('check_model_exists', ({ modelSize }) =>
      modelSize === 'small' ? new Promise<boolean>((resolve) => (release = resolve)) : false,
    );
    setup.choose('power');
    setup.choose('efficient');
    await settle();
    release(true);
    await settle();
    expect(statuses('small', 'phi-3-mini.gguf')).toEqual(['checking', 'checking']);
    expect(statuses('base')).toEqual(['missing']);
  });

  it('keeps a failed or cancelled outcome through a presence check that finds the model missing', async () => {
    const { setup, statuses } = backend([]);
    const run = setup.run();
    await settle();
    setup.on_error({ model: 'base', message: 'Download cancelled', cancelled: true });
    await run;
    await setup.check_presence();
    expect(statuses('base', 'gemma-2-2b.gguf')).toEqual(['cancelled', 'missing']);
  });
});
