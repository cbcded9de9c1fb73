import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig } from '../app_config';
import { invoke_command } from '../platform/bridge';
import { show_toast } from '../platform/toast';
import { CommandTable } from '../test/command_table';
import { EngineTab } from './EngineTab';
import { auto_row_status, file_row_status, speech_rows } from './engine_rows';

vi.mock('../platform/bridge', () => ({ invoke_command: vi.fn() }));
vi.mock('../platform/toast', () => ({ show_toast: vi.fn() }));

let table: CommandTable;
beforeEach(() => {
  table = new CommandTable({
    download_missing_model: () => null,
    download_llm: () => null,
    delete_model: () => true,
    get_model_licence_status: () => ({ accepted: [], declined: [], pending_installed: [], notice_due: false }),
  });
  vi.mocked(invoke_command).mockImplementation(table.invoke);
});
afterEach(cleanup);

const CONFIG = { model_size: 'small', llm_model: 'phi-3-mini.gguf', language: 'auto' } as AppConfig;

describe('engine rows', () => {
  it.each([
    ['medium', ['medium', 'tiny', 'base', 'small', 'large-v3']],
    ['tiny', ['tiny', 'base', 'small', 'medium', 'large-v3']],
    ['huge', ['tiny', 'base', 'small', 'medium', 'large-v3']],
  ])('with model_size %s the rows read %j', (size, ids) => {
    expect(speech_rows(size).map((card) => card.id)).toEqual(ids);
  });

  it.each([
    [true, true, { percent: 42.6, downloaded: 1572864, total: 3145728 }, { kind: 'progress', text: '43% (1.5 MB / 3 MB)' }],
    [false, false, { percent: 7, downloaded: 1024, total: 0 }, { kind: 'progress', text: '7% (1 KB)' }],
    [true, true, undefined, { kind: 'active' }],
    [false, true, undefined, { kind: 'active-missing' }],
    [true, false, undefined, { kind: 'ready' }],
    [false, false, undefined, { kind: 'download' }],
  ])('present %s, active %s, progress %j: %j', (present, active, progress, status) => {
    expect(file_row_status(present, active, progress)).toEqual(status);
  });

  it.each([
    [true, true, 'active'],
    [true, false, 'needs-download'],
    [false, true, 'system-default'],
    [false, false, 'requires-download'],
  ])('Auto Brain active %s with a brain %s: %s', (active, any, status) => {
    expect(auto_row_status(active, any)).toBe(status);
  });
});

function show(config: Partial<AppConfig>, maps: { models?: Record<string, boolean>; llms?: Record<string, boolean> } = {}, mode: 'whisper' | 'llm' = 'llm') {
  const saveConfig = vi.fn(async (_config: AppConfig) => {});
  const checkAllModels = vi.fn();
  render(
    <EngineTab
      config={{ ...CONFIG, ...config }}
      saveConfig={saveConfig}
      engineMode={mode}
      setEngineMode={() => {}}
      downloadProgress={{ 'large-v3': { percent: 10, downloaded: 1024, total: 10240 } }}
      downloadedModels={maps.models ?? {}}
      downloadedLlms={maps.llms ?? {}}
      checkAllModels={checkAllModels}
    />,
  );
  return { saveConfig, checkAllModels };
}

function status_of(id: string): string {
  return within(screen.getByTestId(`model-row-${id}`)).getByTestId('model-status').textContent?.trim() ?? '';
}

describe('EngineTab', () => {
  it('shows each speech row by presence, choice and progress; deletes then re-checks', async () => {
    const { saveConfig, checkAllModels } = show({ model_size: 'medium' }, { models: { medium: true, tiny: true } }, 'whisper');
    expect(status_of('medium')).toBe('Active');
    expect(status_of('tiny')).toBe('Ready');
    expect(status_of('base')).toBe('Download');
    expect(status_of('large-v3')).toBe('10% (1 KB / 10 KB)');
    fireEvent.click(within(screen.getByTestId('model-row-base')).getByRole('button', { name: 'Download' }));
    expect(table.called('download_missing_model')).toEqual([{ modelSize: 'base' }]);
    expect(saveConfig).not.toHaveBeenCalled();
    fireEvent.click(within(screen.getByTestId('model-row-medium')).getByRole('button', { name: 'Delete model to free up space' }));
    await waitFor(() => expect(checkAllModels).toHaveBeenCalledTimes(1));
    expect(table.called('delete_model')).toEqual([{ modelType: 'whisper', modelName: 'medium' }]);
    fireEvent.click(screen.getByTestId('model-row-base'));
    expect(saveConfig).toHaveBeenLastCalledWith(expect.objectContaining({ model_size: 'base' }));
  });

  it.each([
    ['no brain, auto chosen', { llm_model: 'auto' }, {}, 'Needs Model DownloadDownload Base'],
    ['no brain, nothing chosen', { llm_model: '' }, {}, 'Needs Model DownloadDownload Base'],
    ['a brain, auto chosen', { llm_model: 'auto' }, { 'phi-3-mini.gguf': true }, 'Active'],
    ['a brain, Gemma chosen', { llm_model: 'gemma-2-2b.gguf' }, { 'phi-3-mini.gguf': true }, 'System Default'],
    ['no brain, Phi chosen', { llm_model: 'phi-3-mini.gguf' }, { 'phi-3-mini.gguf': false }, 'Requires Download'],
  ])('Auto Brain with %s', (_, config, llms, text) => {
    show(config, { llms });
    expect(status_of('auto')).toBe(text);
  });

  it('refuses Auto Brain without a brain, and "Download Base" fetches Phi-3 Mini without a licence check', () => {
    const { saveConfig } = show({ llm_model: 'auto' });
    fireEvent.click(screen.getByTestId('model-row-auto'));
    expect(show_toast).toHaveBeenCalledWith('error', 'Download at least one style brain (e.g. Phi-3 Mini) to enable Auto Brain.');
    expect(saveConfig).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Download Base' }));
    expect(table.names()).toEqual(['download_llm']);
    expect(table.called('download_llm')).toEqual([{ modelName: 'phi-3-mini.gguf' }]);
    expect(show_toast).toHaveBeenCalledWith('success', 'Starting download for Phi-3 Mini base model');
  });

  it('selects a missing brain at once, and asks for its licence before it downloads', async () => {
    const { saveConfig } = show({ llm_model: 'phi-3-mini.gguf' }, { llms: { 'phi-3-mini.gguf': true } });
    expect(status_of('gemma-2-2b.gguf')).toBe('Download');
    fireEvent.click(screen.getByTestId('model-row-gemma-2-2b.gguf'));
    expect(saveConfig).toHaveBeenLastCalledWith(expect.objectContaining({ llm_model: 'gemma-2-2b.gguf' }));
    expect(show_toast).toHaveBeenCalledWith('plain', 'Selected Gemma 2 2B. Click Download to install.', { icon: 'ℹ️' });
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(within(screen.getByTestId('model-row-gemma-2-2b.gguf')).getByRole('button', { name: 'Download' }));
    await screen.findByRole('dialog', { name: 'Gemma 2 2B licence' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(table.called('download_llm')).toEqual([]);
  });

  it('asks before choosing an installed brain whose licence is undecided; cancelling keeps the choice', async () => {
    const { saveConfig } = show({}, { llms: { 'phi-3-mini.gguf': true, 'llama-3-8b.gguf': true } });
    fireEvent.click(screen.getByTestId('model-row-llama-3-8b.gguf'));
    await screen.findByRole('dialog', { name: 'LLaMA 3 8B licence' });
    act(() => {
      fireEvent.keyDown(window, { key: 'Escape' });
    });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(saveConfig).not.toHaveBeenCalled();

    fireEvent.click(screen.getByTestId('model-row-phi-3-mini.gguf'));
    await waitFor(() => expect(saveConfig).toHaveBeenLastCalledWith(expect.objectContaining({ llm_model: 'phi-3-mini.gguf' })));
    expect(show_toast).toHaveBeenCalledWith('success', 'Active style brain set to Phi-3 Mini');
  });
});
