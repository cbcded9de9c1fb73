import { ModelLicenceLine } from '../licences/ModelLicenceLink';
import type { ModelCard } from '../models/model_cards';
import { progress_text, type ModelSetupStatus } from './model_setup';
import { SetupStatusBadge } from './SetupStatusBadge';

interface Props {
  title: string;
  detail: string;
  card: ModelCard;
  status: ModelSetupStatus;
}

// One model of the chosen setup: what it is, how its installation goes, and its licence.
export function ModelStatusRow({ title, detail, card, status }: Props) {
  const progress = progress_text(status);
  const running = status.status === 'downloading' || status.status === 'finalizing';
  return (
    <div className="onboarding-model-row" data-testid={`setup-row-${card.id}`}>
      <div className="onboarding-model-text">
        <div className="onboarding-model-title">{title}</div>
        <div className="onboarding-model-detail">{detail}</div>
        {progress && <div className="onboarding-model-progress">{progress}</div>}
        <ModelLicenceLine licence={card.licence} />
        {running && (
          <div className="onboarding-bar" role="progressbar" aria-valuenow={Math.round(status.percent)} aria-valuemin={0} aria-valuemax={100}>
            <div style={{ width: `${status.percent}%` }} />
          </div>
        )}
      </div>
      <SetupStatusBadge status={status.status} />
    </div>
  );
}
