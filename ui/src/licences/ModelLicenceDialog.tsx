import { useId, useState } from 'react';
import type { ModelCard } from '../models/model_cards';
import { invoke_command } from '../platform/bridge';
import { show_toast } from '../platform/toast';
import { dialog_escape_focus } from './dialog_escape_focus';
import { error_text } from './licence_status';
import { DialogFrame } from '../dialogs/DialogFrame';
import './licences.css';
import { ModelLicenceLinks } from './ModelLicenceLink';

interface Props {
  model: ModelCard;
  // True once the acceptance is stored, false when the user cancels.
  onDone: (accepted: boolean) => void;
}

// Asks for a model's licence before it is downloaded.
export function ModelLicenceDialog({ model, onDone }: Props) {
  const licence = model.licence!;
  const titleId = useId();
  const [ticked, setTicked] = useState(false);
  const [saving, setSaving] = useState(false);
  const [cancelButton, setCancelButton] = useState<HTMLButtonElement | null>(null);
  const cancel = () => onDone(false);
  dialog_escape_focus(cancelButton, cancel);

  const accept = async () => {
    setSaving(true);
    try {
      await invoke_command('accept_model_licence', { modelName: model.id });
      onDone(true);
    } catch (error) {
      show_toast('error', error_text(error, 'Could not save your acceptance. Please try again.'));
      setSaving(false);
    }
  };

  return (
    <DialogFrame className="licence-card" titleId={titleId} onBackdrop={cancel}>
      <h2 id={titleId} className="dialog-title">
        {model.name} licence
      </h2>
      <p className="dialog-text">
        {model.name} is made by {licence.publisher} and is provided under its own licence, not under Velmorin's Terms.
        You need to accept it before Velmorin downloads or uses the model.
      </p>
      <ModelLicenceLinks licence={licence} />
      {licence.notice ? <p className="licence-notice">{licence.notice}</p> : null}
      <label className="licence-tick">
        <input type="checkbox" checked={ticked} onChange={(event) => setTicked(event.target.checked)} />
        <span>
          I have read and accept the {licence.name}
          {licence.policyName ? ` and ${licence.policyName}` : ''}.
        </span>
      </label>
      <div className="dialog-buttons">
        <button type="button" className="dialog-button-outline" ref={setCancelButton} onClick={cancel}>
          Cancel
        </button>
        <button type="button" className="dialog-button-primary" disabled={!ticked || saving} onClick={accept}>
          Accept
        </button>
      </div>
    </DialogFrame>
  );
}
