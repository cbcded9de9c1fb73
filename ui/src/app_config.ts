// The settings record as the backend stores it in config.json and sends it with
// get_config and "config-updated".
export interface AppConfig {
  hotkey: string;
  model_size: string;
  smart_cleanup: boolean;
  language: string;
  input_device: string;
  theme: string;
  accent_color: string;
  has_onboarded: boolean;
  auto_launch: boolean;
  use_gpu: boolean;
  llm_model: string;
  writing_style: string;
  dictation_sounds: boolean;
  ai_polish: boolean;
  personal_style: string;
  work_style: string;
  email_style: string;
  other_style: string;
  auto_cleanup: string;
  guided_tour_completed: boolean;
}

export const DEFAULT_ACCENT = '#007aff';

export function accent_or_default(accent: string | null | undefined): string {
  return accent ? accent : DEFAULT_ACCENT;
}
