import { useEffect, useId, useState } from 'react';
import { LLM_MODEL_CARDS, type ModelCard } from '../models/model_cards';
import { invoke_command } from '../platform/bridge';
import { show_toast } from '../platform/toast';
import { VELMORIN_TERMS_URL } from '../website';
import { dialog_escape_focus } from './dialog_escape_focus';
import { error_text, get_licence_status } from './licence_status';
import { DialogFrame } from '../dialogs/DialogFrame';
import './licences.css';
import { ModelLicenceLink, ModelLicenceLinks } from './ModelLicenceLink';

interface Props {
  onSwitchModel: () => void;
  onModelsChanged: () => void;
}

type View = 'closed' | 'review' | 'declined';

// The licence-bound models of a status report, as cards; names no card knows are left out.
export function cards_under_review(pending: readonly string[]): ModelCard[] {
  return pending.flatMap((id) => {
    const card = LLM_MODEL_CARDS.find((entry) => entry.id === id && entry.licence);
    return card ? [card] : [];
  });
}

const ignore_escape = () => {};

// Asks about licence-bound models that are installed but undecided.
export function LicenceNoticeDialog({ onSwitchModel, onModelsChanged }: Props) {
  const titleId = useId();
  const [models, setModels] = useState<ModelCard[]>([]);
  const [view, setView] = useState<View>('closed');
  const [ticked, setTicked] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleted, setDeleted] = useState<string[]>([]);
  const [focusTarget, setFocusTarget] = useState<HTMLButtonElement | null>(null);
  // The review must be answered: Escape is held there; in the declined view it closes.
  dialog_escape_focus(view === 'closed' ? null : focusTarget, view === 'declined' ? () => setView('closed') : ignore_escape);

  useEffect(() => {
    let mounted = true;
    get_licence_status()
      .then((status) => {
        if (!mounted || !status.notice_due) return;
        const cards = cards_under_review(status.pending_installed);
        if (cards.length === 0) return;
        setModels(cards);
        setView('review');
      })
      .catch((error) => console.warn('Could not read model licence status:', error));
    return () => {
      mounted = false;
    };
  }, []);

  if (view === 'closed') return null;
  const names = models.map((model) => model.name).join(' and ');

  const choose = async (command: string, next: View) => {
    setSaving(true);
    try {
      for (const model of models) await invoke_command(command, { modelName: model.id });
      await invoke_command('mark_licence_notice_seen');
      setSaving(false);
      setView(next);
    } catch (error) {
      show_toast('error', error_text(error, 'Could not save your choice. Please try again.'));
      setSaving(false);
    }
  };

  const remove = async (model: ModelCard) => {
    let removed = false;
    try {
      removed = (await invoke_command<boolean>('delete_model', { modelType: 'llm', modelName: model.id })) === true;
    } catch {
      removed = false;
    }
    if (!removed) {
      show_toast('error', `Could not delete ${model.name}`);
      return;
    }
    setDeleted((ids) => [...ids, model.id]);
    onModelsChanged();
    show_toast('success', `${model.name} deleted`);
  };

  if (view === 'review') {
    return (
      <DialogFrame className="licence-card" titleId={titleId}>
        <h2 id={titleId} className="dialog-title">
          Updated Terms &amp; model licences
        </h2>
        <p className="dialog-text">
          Velmorin's Terms were updated on 1 October 2026. You downloaded {names} before Velmorin asked about model
          licences. These models are made by other organisations and come under their own licences. They keep working
          while you decide.
        </p>
        <div className="licence-links">
          <ModelLicenceLink label="Velmorin Terms" url={VELMORIN_TERMS_URL} />
        </div>
        {models.map((model) => (
          <div key={model.id} className="licence-row">
            <div className="licence-row-name">{model.name}</div>
            <div className="licence-row-line">
              {model.licence!.publisher} · {model.licence!.name}
            </div>
            <ModelLicenceLinks licence={model.licence!} />
            {model.licence!.notice ? <p className="licence-notice">{model.licence!.notice}</p> : null}
          </div>
        ))}
        <label className="licence-tick">
          <input type="checkbox" checked={ticked} onChange={(event) => setTicked(event.target.checked)} />
          <span>I have read and accept the licences and use policies above.</span>
        </label>
        <div className="dialog-buttons">
          <button
            type="button"
            className="dialog-button-outline"
            ref={setFocusTarget}
            disabled={saving}
            onClick={() => choose('decline_model_licence', 'declined')}
          >
            I don't accept
          </button>
          <button
            type="button"
            className="dialog-button-primary"
            disabled={!ticked || saving}
            onClick={() => choose('accept_model_licence', 'closed')}
          >
            Accept
          </button>
        </div>
      </DialogFrame>
    );
  }

  return (
    <DialogFrame className="licence-card" titleId={titleId}>
      <h2 id={titleId} className="dialog-title">
        Model licence not accepted
      </h2>
      <p className="dialog-text">
        Velmorin won't use {names} for AI refinement. The model files stay on this PC until you delete them. To use a
        model again, select it in Settings → Engine and accept its licence.
      </p>
      {models.map((model) => (
        <div key={model.id} className="licence-row licence-row-split">
          <span className="licence-row-name">{model.name}</span>
          {deleted.includes(model.id) ? (
            <span className="licence-deleted">Deleted</span>
          ) : (
            <button type="button" className="dialog-button-outline licence-button-danger" onClick={() => remove(model)}>
              Delete {model.name} ({model.size})
            </button>
          )}
        </div>
      ))}
      <div className="dialog-buttons">
        <button
          type="button"
          className="dialog-button-outline"
          onClick={() => {
            setView('closed');
            onSwitchModel();
          }}
        >
          Switch model
        </button>
        <button type="button" className="dialog-button-primary" ref={setFocusTarget} onClick={() => setView('closed')}>
          Done
        </button>
      </div>
    </DialogFrame>
  );
}
