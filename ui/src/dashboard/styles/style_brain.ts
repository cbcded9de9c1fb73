import { AUTO_BRAIN_ID, find_llm_card } from '../../models/model_cards';
import type { PresenceMap } from '../../models/check_all_models';
import type { DownloadProgress } from '../dashboard_data';

export type BrainStatus = 'ready' | 'downloading' | 'missing';

export interface StyleBrain {
  name: string;
  status: BrainStatus;
  progress?: DownloadProgress;
}

// The selected language model as the styles view shows it: its card's name and size, and
// whether it is installed, downloading or still to be downloaded.
export function style_brain(
  llm_model: string | null | undefined,
  downloaded: PresenceMap,
  progress: Record<string, DownloadProgress>,
): StyleBrain {
  const selected = llm_model || AUTO_BRAIN_ID;
  const card = find_llm_card(selected);
  const name = card ? `${card.name} (${card.size})` : 'Auto Brain';
  // "auto" is no file of its own: any installed model serves it.
  const installed = selected === AUTO_BRAIN_ID ? Object.values(downloaded).some(Boolean) : downloaded[selected] === true;
  const running = progress[selected];
  if (running) return { name, status: 'downloading', progress: running };
  return { name, status: installed ? 'ready' : 'missing' };
}
