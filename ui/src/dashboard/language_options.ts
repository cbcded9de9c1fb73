export interface LanguageOption {
  value: string;
  label: string;
  hint?: string;
}

export const LANGUAGE_OPTIONS: readonly LanguageOption[] = [
  { value: 'auto', label: 'Auto-Detect' },
  { value: 'en', label: 'English (Standard)' },
  { value: 'hinglish', label: 'Hinglish' },
  { value: 'hi_to_en', label: 'HI → EN Translate' },
  { value: 'hi', label: 'Hindi (हिंदी)' },
  { value: 'pa', label: 'Punjabi (ਪੰਜਾਬੀ)', hint: 'Best with Whisper Large V3' },
  { value: 'es', label: 'Spanish (Español)' },
  { value: 'fr', label: 'French (Français)' },
  { value: 'de', label: 'German (Deutsch)' },
  { value: 'zh', label: 'Chinese (中文)' },
  { value: 'ja', label: 'Japanese (日本語)' },
  { value: 'ko', label: 'Korean (한국어)' },
  { value: 'ru', label: 'Russian (Русский)' },
];

// A value the menu does not know shows as it stands.
export function language_label(language: string | null | undefined): string {
  const option = LANGUAGE_OPTIONS.find((entry) => entry.value === language);
  return option?.label ?? (language || 'English (Standard)');
}
