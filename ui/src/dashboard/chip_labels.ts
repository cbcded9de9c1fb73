import type { AppConfig } from '../app_config';
import { AUTO_BRAIN_ID } from '../models/model_cards';

export function speech_chip_label(model_size: string | null | undefined): string {
  return `Whisper ${(model_size ?? '').toUpperCase()}`;
}

export function llm_chip_label(llm_model: string | null | undefined): string {
  if (!llm_model || llm_model === AUTO_BRAIN_ID) return 'Auto Brain';
  return llm_model.replace(/\.gguf$/, '');
}

// Only an explicit false switches the polish off; a settings file without the key keeps it on.
export function polish_on(config: Pick<AppConfig, 'ai_polish'>): boolean {
  return config.ai_polish !== false;
}
