import type { AppConfig } from '../../app_config';

export type PresetSetting = 'personal_style' | 'work_style' | 'email_style' | 'other_style';
export type PresetIcon = 'chat' | 'work' | 'email' | 'notes';

export interface StyleChip {
  value: string;
  label: string;
}

// One kind of application and the writing styles offered for it; the badge names typical
// applications, while the style router decides which kind an application is.
export interface PresetCategory {
  title: string;
  icon: PresetIcon;
  colour: string;
  badge: string;
  setting: PresetSetting;
  chips: readonly StyleChip[];
}

export const PRESET_CATEGORIES: readonly PresetCategory[] = [
  {
    title: 'Personal Chat',
    icon: 'chat',
    colour: '#10b981',
    badge: 'Slack • Discord • WhatsApp',
    setting: 'personal_style',
    chips: [
      { value: 'casual', label: 'Casual & Direct' },
      { value: 'expressive', label: 'Expressive' },
      { value: 'chill', label: 'Chill' },
      { value: 'warm', label: 'Friendly' },
    ],
  },
  {
    title: 'Work & Teams',
    icon: 'work',
    colour: 'var(--accent-color)',
    badge: 'Slack • Teams • Linear • Jira',
    setting: 'work_style',
    chips: [
      { value: 'professional', label: 'Executive Crisp' },
      { value: 'friendly', label: 'Collaborative Team' },
      { value: 'bullets', label: 'Action Bullets' },
    ],
  },
  {
    title: 'Email Correspondence',
    icon: 'email',
    colour: '#ff9500',
    badge: 'Gmail • Outlook • Superhuman',
    setting: 'email_style',
    chips: [
      { value: 'full', label: 'Full Email' },
      { value: 'quick_note', label: 'Body Only' },
      { value: 'executive', label: 'Executive Brief' },
    ],
  },
  {
    title: 'Notes & Documents',
    icon: 'notes',
    colour: '#8b5cf6',
    badge: 'Notion • Obsidian • Docs • IDEs',
    setting: 'other_style',
    chips: [
      { value: 'polished', label: 'Structured Prose' },
      { value: 'bullets', label: 'Bullet Points' },
      { value: 'technical', label: 'Technical / Code' },
      { value: 'verbatim', label: 'Verbatim Voice' },
    ],
  },
];

export const AUTO_STYLE = 'auto';
export const MANUAL_STYLE = 'custom';

// Any stored mode but "auto" (the default "professional" among them) means the presets hold.
export function styles_automatic(config: Pick<AppConfig, 'writing_style'>): boolean {
  return config.writing_style === AUTO_STYLE;
}
