import type { DownloadProgress } from '../dashboard/dashboard_data';
import { format_bytes } from '../format';
import { AUTO_BRAIN_ID, WHISPER_MODEL_CARDS, type ModelCard } from '../models/model_cards';


export type RowStatus =
  | { kind: 'progress'; text: string }
  | { kind: 'active' }
  | { kind: 'active-missing' }
  | { kind: 'ready' }
  | { kind: 'download' };

export function progress_text(progress: DownloadProgress): string {
  const amount =
    progress.total > 0 ? `${format_bytes(progress.downloaded)} / ${format_bytes(progress.total)}` : format_bytes(progress.downloaded);
  return `${Math.round(progress.percent)}% (${amount})`;
}

// A model file's row, first matching case.
export function file_row_status(present: boolean, active: boolean, progress: DownloadProgress | undefined): RowStatus {
  if (progress) return { kind: 'progress', text: progress_text(progress) };
  if (active && present) return { kind: 'active' };
  if (active) return { kind: 'active-missing' };
  if (present) return { kind: 'ready' };
  return { kind: 'download' };
}

export type AutoStatus = 'active' | 'needs-download' | 'system-default' | 'requires-download';

export function auto_row_status(active: boolean, any_brain: boolean): AutoStatus {
  if (active) return any_brain ? 'active' : 'needs-download';
  return any_brain ? 'system-default' : 'requires-download';
}

// The chosen speech model first, the others in table order.
export function speech_rows(model_size: string): ModelCard[] {
  const chosen = WHISPER_MODEL_CARDS.filter((card) => card.id === model_size);
  return [...chosen, ...WHISPER_MODEL_CARDS.filter((card) => card.id !== model_size)];
}

export function is_active_brain(card: ModelCard, llm_model: string | null | undefined): boolean {
  if (card.id === AUTO_BRAIN_ID && !llm_model) return true;
  return llm_model === card.id;
}

export function any_brain(downloaded: Record<string, boolean>): boolean {
  return Object.values(downloaded).some((present) => present === true);
}
