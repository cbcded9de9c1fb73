import { ArrowRight, Briefcase, Cpu, FileText, Mail, MessageCircle, Sparkles } from 'lucide-react';
import { m } from 'motion/react';
import type { AppConfig } from '../../app_config';
import { format_bytes } from '../../format';
import type { PresenceMap } from '../../models/check_all_models';
import { Switch } from '../../settings/SettingRow';
import { polish_on } from '../chip_labels';
import type { DownloadProgress, EngineMode, SettingsTab } from '../dashboard_data';
import { style_brain, type StyleBrain } from './style_brain';
import { AUTO_STYLE, MANUAL_STYLE, PRESET_CATEGORIES, styles_automatic, type PresetCategory, type PresetIcon } from './style_presets';
import '../../settings/settings.css';
import './styles.css';

export interface StylesViewProps {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  downloadedLlms?: PresenceMap;
  downloadProgress?: Record<string, DownloadProgress>;
  onOpenSettings: (tab?: SettingsTab, mode?: EngineMode) => void;
}

const MOVE = { duration: 0.18 };
const ENTER = { initial: { opacity: 0, y: 8 }, animate: { opacity: 1, y: 0, transition: MOVE }, exit: { opacity: 0, y: -8, transition: MOVE } };
const ICONS: Record<PresetIcon, typeof Briefcase> = { chat: MessageCircle, work: Briefcase, email: Mail, notes: FileText };

export function StylesView({ config, saveConfig, downloadedLlms = {}, downloadProgress = {}, onOpenSettings }: StylesViewProps) {
  // Every change saves at once; the dashboard reports nothing of a failed save here.
  const save = (change: Partial<AppConfig>) => void saveConfig({ ...config, ...change }).catch(() => {});
  const polish = polish_on(config);
  const automatic = styles_automatic(config);
  const brain = style_brain(config.llm_model, downloadedLlms, downloadProgress);
  return (
    <m.div className="styles-view" data-testid="view-styles" {...ENTER}>
      <section className={`styles-card styles-polish${polish ? ' is-on' : ''}`}>
        <CardText
          title="AI Style Refinement"
          titleClass="styles-polish-title"
          badge={polish ? 'Active (Refined)' : 'Direct Speech (Raw)'}
          badgeTone={polish ? 'accent' : 'muted'}
          description={
            polish
              ? 'Local neural brain refines grammar, phrasing, and tone. Adaptive styles and presets apply.'
              : 'Direct speech mode: Velmorin types your exact spoken words with native punctuation. Skips local LLM for lower latency.'
          }
        />
        <Switch
          label="AI Style Refinement"
          title="Toggle AI Style Refinement"
          checked={polish}
          onChange={(on) => save({ ai_polish: on })}
        />
      </section>

      <section className={`styles-card styles-mode${polish ? '' : ' is-dimmed'}`}>
        <CardText
          title="Adaptive Voice Styles"
          titleClass="styles-mode-title"
          badge={automatic ? 'Auto-Detect Active' : 'Manual Presets'}
          badgeTone={automatic ? 'accent' : 'secondary'}
          description={
            automatic
              ? 'Velmorin detects when you type in Slack, VS Code, Gmail, or Word and applies ideal tone formatting automatically.'
              : 'Manual category presets are active. Choose your preferred tone for each context below.'
          }
        />
        <div className="styles-segmented" role="group" aria-label="Style mode">
          <button
            type="button"
            aria-pressed={automatic}
            className={automatic ? 'is-raised' : ''}
            onClick={() => save({ writing_style: AUTO_STYLE })}
          >
            <Sparkles size={13} aria-hidden="true" /> Auto-Detect
          </button>
          <button
            type="button"
            aria-pressed={!automatic}
            className={automatic ? '' : 'is-raised'}
            onClick={() => save({ writing_style: MANUAL_STYLE })}
          >
            Manual Presets
          </button>
        </div>
      </section>

      <div className={`styles-grid${automatic ? ' is-automatic' : ''}`}>
        {PRESET_CATEGORIES.map((category) => (
          <PresetCard
            key={category.setting}
            category={category}
            current={config[category.setting]}
            onChoose={(value) => save({ [category.setting]: value, writing_style: MANUAL_STYLE })}
          />
        ))}
      </div>

      <section className="styles-card styles-cleanup">
        <CardText
          title="Smart Filler & Stutter Elimination"
          titleClass="styles-polish-title"
          description='Removes speech artifacts ("um", "uh", "you know", repeated words) while preserving your authentic vocabulary.'
        />
        <Switch
          label="Smart Filler & Stutter Elimination"
          checked={config.smart_cleanup === true}
          onChange={(on) => save({ smart_cleanup: on })}
        />
      </section>

      <BrainCard brain={brain} onManage={() => onOpenSettings('engine', 'llm')} />
    </m.div>
  );
}

// A card's title with its badge, and the description below.
function CardText(props: {
  title: string;
  titleClass: string;
  badge?: string;
  badgeTone?: 'accent' | 'muted' | 'secondary';
  description: string;
}) {
  return (
    <div className="styles-card-text">
      <div className="styles-title-row">
        <h2 className={props.titleClass}>{props.title}</h2>
        {props.badge && <span className={`styles-badge is-${props.badgeTone}`}>{props.badge}</span>}
      </div>
      <p className="styles-description">{props.description}</p>
    </div>
  );
}

function PresetCard(props: { category: PresetCategory; current: string; onChoose: (value: string) => void }) {
  const { category, current, onChoose } = props;
  const Icon = ICONS[category.icon];
  return (
    <section className="styles-card styles-preset" data-testid={`preset-${category.setting}`} aria-label={category.title}>
      <div className="styles-preset-head">
        <Icon size={17} color={category.colour} aria-hidden="true" />
        <h3 className="styles-preset-title">{category.title}</h3>
        <span className="styles-preset-badge">{category.badge}</span>
      </div>
      <div className="styles-chips">
        {category.chips.map((chip) => (
          <button
            key={chip.value}
            type="button"
            aria-pressed={chip.value === current}
            className={`styles-chip${chip.value === current ? ' is-chosen' : ''}`}
            onClick={() => onChoose(chip.value)}
          >
            {chip.label}
          </button>
        ))}
      </div>
    </section>
  );
}

const BRAIN_LINES = {
  ready: 'Offline neural engine active. Formats raw speech into Markdown, executive email, or code in real time.',
  missing: 'Selected model is not downloaded yet. Raw speech dictation remains available.',
};

function BrainCard({ brain, onManage }: { brain: StyleBrain; onManage: () => void }) {
  const { status, progress } = brain;
  return (
    <section className="styles-card styles-brain" data-testid="style-brain">
      <span className="styles-brain-tile" aria-hidden="true">
        <Cpu size={18} />
      </span>
      <div className="styles-card-text">
        <div className="styles-brain-line">
          Local Style Brain: <strong>{brain.name}</strong>
          <span className={`styles-brain-pill is-${status}`}>
            {status === 'ready' && (
              <>
                <span className="styles-brain-dot" aria-hidden="true" /> Online
              </>
            )}
            {status === 'downloading' && `Downloading ${Math.round(progress?.percent ?? 0)}%`}
            {status === 'missing' && 'Download Required'}
          </span>
        </div>
        <p className="styles-brain-description">
          {status === 'downloading'
            ? `Downloading local model files (${format_bytes(progress?.downloaded ?? 0)})...`
            : BRAIN_LINES[status]}
        </p>
      </div>
      <button
        type="button"
        className="styles-brain-button"
        title="Open Speech & AI Engine settings directly to Style Brains"
        onClick={onManage}
      >
        Manage Style Brains <ArrowRight size={14} aria-hidden="true" />
      </button>
    </section>
  );
}
