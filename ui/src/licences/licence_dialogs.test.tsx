import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LLM_MODEL_CARDS, WHISPER_MODEL_CARDS, find_llm_card, type ModelCard } from '../models/model_cards';
import { invoke_command } from '../platform/bridge';
import { show_toast } from '../platform/toast';
import { CommandTable } from '../test/command_table';
import { ensure_licence_accepted, type LicenceGate } from './ensure_licence_accepted';
import { LicenceNoticeDialog } from './LicenceNoticeDialog';
import { ModelLicencesDialog } from './ModelLicencesDialog';

vi.mock('../platform/bridge', () => ({ invoke_command: vi.fn() }));
vi.mock('../platform/toast', () => ({ show_toast: vi.fn() }));

let table: CommandTable;
beforeEach(() => {
  table = new CommandTable();
  vi.mocked(invoke_command).mockImplementation(table.invoke);
});
afterEach(cleanup);

const GEMMA = find_llm_card('gemma-2-2b.gguf')!;
const LLAMA = find_llm_card('llama-3-8b.gguf')!;

function status(accepted: string[] = [], pending_installed: string[] = [], notice_due = false) {
  return () => ({ accepted, declined: [], pending_installed, notice_due });
}

let gate: LicenceGate;
function Gate() {
  gate = ensure_licence_accepted();
  return <>{gate.dialog}</>;
}

function press_escape() {
  fireEvent.keyDown(window, { key: 'Escape' });
}

describe('ensureAccepted', () => {
  const free_cards = [...WHISPER_MODEL_CARDS, ...LLM_MODEL_CARDS].filter((card) => !card.licence?.requiresAcceptance);

  it.each(free_cards.map((card) => [card.id, card] as const))('%s needs no question and no backend', async (_, card) => {
    render(<Gate />);
    await expect(gate.ensureAccepted(card)).resolves.toBe(true);
    expect(table.calls).toEqual([]);
  });

  it.each([[GEMMA.name, GEMMA], [LLAMA.name, LLAMA]])('%s, already accepted, passes without a dialog', async (_, card: ModelCard) => {
    table.set('get_model_licence_status', status([card.id]));
    render(<Gate />);
    await expect(gate.ensureAccepted(card)).resolves.toBe(true);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    [GEMMA.name, GEMMA, 'I have read and accept the Gemma Terms of Use and Prohibited Use Policy.'],
    [LLAMA.name, LLAMA, 'I have read and accept the Meta Llama 3 Community License and Acceptable Use Policy.'],
  ])('%s asks, and Accept stores the acceptance once the box is ticked', async (_, card: ModelCard, tick: string) => {
    table.set('get_model_licence_status', status()).set('accept_model_licence', () => null);
    render(<Gate />);
    let answer: Promise<boolean>;
    act(() => {
      answer = gate.ensureAccepted(card);
    });
    const dialog = await screen.findByRole('dialog', { name: `${card.name} licence` });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    const accept = screen.getByRole('button', { name: 'Accept' });
    expect(accept).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByLabelText(tick));
    expect(accept).toHaveProperty('disabled', false);
    expect(dialog.textContent).toContain(card.licence!.notice!);
    fireEvent.click(accept);
    await expect(answer!).resolves.toBe(true);
    expect(table.called('accept_model_licence')).toEqual([{ modelName: card.id }]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it.each([
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Escape', press_escape],
    ['a click beside the card', () => fireEvent.click(document.querySelector('.modal-backdrop')!)],
  ])('%s answers false and stores nothing', async (_, dismiss) => {
    table.set('get_model_licence_status', status());
    render(<Gate />);
    let answer: Promise<boolean>;
    act(() => {
      answer = gate.ensureAccepted(GEMMA);
    });
    await screen.findByRole('dialog');
    // A click on the card itself does not dismiss it.
    fireEvent.click(screen.getByRole('dialog'));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    act(dismiss);
    await expect(answer!).resolves.toBe(false);
    expect(table.called('accept_model_licence')).toEqual([]);
  });

  it('asks anyway when the status cannot be read, and keeps the dialog when the acceptance fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let fail = true;
    table.set('get_model_licence_status', () => {
      throw 'unreadable';
    });
    table.set('accept_model_licence', () => {
      if (fail) throw 'Could not save your licence choice: Read-only file system';
      return null;
    });
    render(<Gate />);
    let answer: Promise<boolean>;
    act(() => {
      answer = gate.ensureAccepted(LLAMA);
    });
    await screen.findByRole('dialog');
    expect(warn).toHaveBeenCalledWith('Could not read model licence status:', 'unreadable');
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Accept' }));
    await waitFor(() =>
      expect(show_toast).toHaveBeenCalledWith('error', 'Could not save your licence choice: Read-only file system'),
    );
    await waitFor(() => expect(screen.getByRole('button', { name: 'Accept' })).toHaveProperty('disabled', false));
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Accept' }));
    await expect(answer!).resolves.toBe(true);
  });
});

describe('LicenceNoticeDialog', () => {
  function place(onSwitchModel = vi.fn(), onModelsChanged = vi.fn()) {
    render(<LicenceNoticeDialog onSwitchModel={onSwitchModel} onModelsChanged={onModelsChanged} />);
    return { onSwitchModel, onModelsChanged };
  }

  it.each([
    ['nothing due', status([], ['gemma-2-2b.gguf'], false)],
    ['only unknown files pending', status([], ['other.gguf'], true)],
  ])('stays closed with %s', async (_, answer) => {
    table.set('get_model_licence_status', answer);
    place();
    await waitFor(() => expect(table.called('get_model_licence_status')).toHaveLength(1));
    await act(() => Promise.resolve());
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('reviews the pending models in their order and holds Escape', async () => {
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    table.set('get_model_licence_status', status([], ['llama-3-8b.gguf', 'other.gguf', 'gemma-2-2b.gguf'], true));
    place();
    const dialog = await screen.findByRole('dialog', { name: 'Updated Terms & model licences' });
    expect(dialog.textContent).toContain('You downloaded LLaMA 3 8B and Gemma 2 2B before Velmorin asked');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: "I don't accept" }));
    press_escape();
    expect(screen.queryByRole('dialog')).not.toBeNull();
    expect(outside).not.toHaveBeenCalled();
    window.removeEventListener('keydown', outside);
  });

  it('keeps the view and the notice due when a choice fails part-way', async () => {
    table
      .set('get_model_licence_status', status([], ['gemma-2-2b.gguf', 'llama-3-8b.gguf'], true))
      .set('accept_model_licence', ({ modelName }) => {
        if (modelName === 'llama-3-8b.gguf') throw 'Could not save your licence choice: No space left on device';
        return null;
      })
      .set('decline_model_licence', ({ modelName }) => {
        if (modelName === 'llama-3-8b.gguf') throw { unexpected: true };
        return null;
      });
    place();
    await screen.findByRole('dialog');
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Accept' }));
    await waitFor(() =>
      expect(show_toast).toHaveBeenCalledWith('error', 'Could not save your licence choice: No space left on device'),
    );
    fireEvent.click(await screen.findByRole('button', { name: "I don't accept" }));
    await waitFor(() => expect(show_toast).toHaveBeenCalledWith('error', 'Could not save your choice. Please try again.'));
    expect(table.names().filter((name) => name !== 'get_model_licence_status')).toEqual([
      'accept_model_licence',
      'accept_model_licence',
      'decline_model_licence',
      'decline_model_licence',
    ]);
    expect(screen.getByRole('dialog', { name: 'Updated Terms & model licences' })).toBeTruthy();
  });

  it('closes after a stored acceptance of every model and marks the notice seen', async () => {
    table
      .set('get_model_licence_status', status([], ['gemma-2-2b.gguf', 'llama-3-8b.gguf'], true))
      .set('accept_model_licence', () => null)
      .set('mark_licence_notice_seen', () => null);
    place();
    await screen.findByRole('dialog');
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Accept' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(table.calls.slice(1)).toEqual([
      ['accept_model_licence', { modelName: 'gemma-2-2b.gguf' }],
      ['accept_model_licence', { modelName: 'llama-3-8b.gguf' }],
      ['mark_licence_notice_seen', {}],
    ]);
  });

  it('after a refusal offers deletion, switching the model, and Escape to close', async () => {
    let removable = true;
    table
      .set('get_model_licence_status', status([], ['gemma-2-2b.gguf', 'llama-3-8b.gguf'], true))
      .set('decline_model_licence', () => null)
      .set('mark_licence_notice_seen', () => null)
      .set('delete_model', ({ modelName }) => modelName === 'gemma-2-2b.gguf' && removable);
    const { onSwitchModel, onModelsChanged } = place();
    await screen.findByRole('dialog');
    fireEvent.click(screen.getByRole('button', { name: "I don't accept" }));
    const declined = await screen.findByRole('dialog', { name: 'Model licence not accepted' });
    expect(declined.textContent).toContain("Velmorin won't use Gemma 2 2B and LLaMA 3 8B for AI refinement.");
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Done' }));

    fireEvent.click(screen.getByRole('button', { name: 'Delete Gemma 2 2B (1.6 GB)' }));
    await screen.findByText('Deleted');
    expect(onModelsChanged).toHaveBeenCalledTimes(1);
    expect(show_toast).toHaveBeenCalledWith('success', 'Gemma 2 2B deleted');
    expect(table.called('delete_model')).toEqual([{ modelType: 'llm', modelName: 'gemma-2-2b.gguf' }]);

    fireEvent.click(screen.getByRole('button', { name: 'Delete LLaMA 3 8B (4.9 GB)' }));
    await waitFor(() => expect(show_toast).toHaveBeenCalledWith('error', 'Could not delete LLaMA 3 8B'));
    expect(screen.getByRole('button', { name: 'Delete LLaMA 3 8B (4.9 GB)' })).toBeTruthy();
    expect(onModelsChanged).toHaveBeenCalledTimes(1);

    press_escape();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(onSwitchModel).not.toHaveBeenCalled();
  });

  it('"Switch model" closes and hands over to the settings', async () => {
    table
      .set('get_model_licence_status', status([], ['llama-3-8b.gguf'], true))
      .set('decline_model_licence', () => null)
      .set('mark_licence_notice_seen', () => null);
    const { onSwitchModel } = place();
    fireEvent.click(await screen.findByRole('button', { name: "I don't accept" }));
    fireEvent.click(await screen.findByRole('button', { name: 'Switch model' }));
    expect(onSwitchModel).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('ModelLicencesDialog', () => {
  it('lists the speech models then every licensed style brain, and Escape reaches only it', async () => {
    const beneath = vi.fn();
    window.addEventListener('keydown', beneath);
    const onClose = vi.fn();
    render(<ModelLicencesDialog onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Model licences' });
    const names = [...dialog.querySelectorAll('.licence-row-name')].map((node) => node.textContent);
    expect(names).toEqual(['Whisper speech models', 'Phi-3 Mini', 'Gemma 2 2B', 'LLaMA 3 8B', 'Mistral NeMo 12B']);
    expect(dialog.querySelector('.licence-row-line')!.textContent).toBe('OpenAI · MIT License');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    press_escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(beneath).not.toHaveBeenCalled();
    window.removeEventListener('keydown', beneath);
  });
});
