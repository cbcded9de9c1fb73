import { ExternalLink } from 'lucide-react';
import type { MouseEvent } from 'react';
import type { ModelLicenceInfo } from '../models/model_cards';
import './licences.css';
import { open_external_url } from '../platform/opener';

export function ModelLicenceLink({ label, url }: { label: string; url: string }) {
  const open = (event: MouseEvent) => {
    // A link inside a model row opens the text; it does not choose the model.
    event.stopPropagation();
    open_external_url(url).catch(() => {});
  };
  return (
    <button type="button" className="licence-link" onClick={open}>
      {label} <ExternalLink size={11} aria-hidden="true" />
    </button>
  );
}

export function ModelLicenceLinks({ licence }: { licence: ModelLicenceInfo }) {
  return (
    <div className="licence-links">
      <ModelLicenceLink label={licence.name} url={licence.url} />
      {licence.policyUrl && licence.policyName ? (
        <ModelLicenceLink label={licence.policyName} url={licence.policyUrl} />
      ) : null}
    </div>
  );
}

export function ModelLicenceLine({ licence }: { licence?: ModelLicenceInfo }) {
  if (!licence) return null;
  return (
    <div className="licence-line">
      Licence: {licence.name} ({licence.publisher})
      {licence.requiresAcceptance ? ' · you will be asked to accept it before Velmorin downloads or uses it' : ''}{' '}
      <ModelLicenceLink label="Read" url={licence.url} />
    </div>
  );
}
