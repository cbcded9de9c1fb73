import { useId, useState } from 'react';
import { LLM_MODEL_CARDS, WHISPER_MODEL_CARDS, type ModelLicenceInfo } from '../models/model_cards';
import { dialog_escape_focus } from './dialog_escape_focus';
import { DialogFrame } from '../dialogs/DialogFrame';
import './licences.css';
import { ModelLicenceLinks } from './ModelLicenceLink';

function LicenceRow({ name, licence }: { name: string; licence: ModelLicenceInfo }) {
  return (
    <div className="licence-row">
      <div className="licence-row-name">{name}</div>
      <div className="licence-row-line">
        {licence.publisher} · {licence.name}
      </div>
      <ModelLicenceLinks licence={licence} />
      {licence.notice ? <p className="licence-notice">{licence.notice}</p> : null}
    </div>
  );
}

// Every model's licence, from the About tab.
export function ModelLicencesDialog({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  const [closeButton, setCloseButton] = useState<HTMLButtonElement | null>(null);
  dialog_escape_focus(closeButton, onClose);
  return (
    <DialogFrame className="licence-card" titleId={titleId} onBackdrop={onClose}>
      <h2 id={titleId} className="dialog-title">
        Model licences
      </h2>
      <p className="dialog-text">
        Models are downloaded from Hugging Face, are made by other organisations, and stay under their own licences.
      </p>
      <LicenceRow name="Whisper speech models" licence={WHISPER_MODEL_CARDS[0].licence!} />
      {LLM_MODEL_CARDS.flatMap((card) => (card.licence ? [<LicenceRow key={card.id} name={card.name} licence={card.licence} />] : []))}
      <div className="dialog-buttons">
        <button type="button" className="dialog-button-outline" ref={setCloseButton} onClick={onClose}>
          Close
        </button>
      </div>
    </DialogFrame>
  );
}
