import { Cpu, Sparkles } from 'lucide-react';
import type { AppConfig } from '../app_config';
import { llm_chip_label, polish_on, speech_chip_label } from './chip_labels';
import type { EngineMode } from './dashboard_data';

interface EngineChipsProps {
  config: AppConfig;
  onOpenEngine: (mode: EngineMode) => void;
  onTogglePolish: () => void;
}

// The three quick settings of the home header: speech model, style brain, AI polish.
export function EngineChips({ config, onOpenEngine, onTogglePolish }: EngineChipsProps) {
  const polish = polish_on(config);
  return (
    <>
      <button
        type="button"
        className="header-chip"
        data-testid="speech-chip"
        title="Whisper Model — Click to configure in Settings"
        onClick={() => onOpenEngine('whisper')}
      >
        <span className="chip-dot" />
        {speech_chip_label(config.model_size)}
      </button>
      <button
        type="button"
        className="header-chip"
        data-testid="llm-chip"
        title="LLM Style Brain — Click to configure in Settings"
        onClick={() => onOpenEngine('llm')}
      >
        <Cpu size={14} className="accent-icon" />
        {llm_chip_label(config.llm_model)}
      </button>
      {polish ? (
        <button
          type="button"
          className="header-chip polish-chip on"
          data-testid="polish-chip"
          title="AI Polish is ON (dynamic self-corrections & tone) — Click to switch to Direct Speech"
          onClick={onTogglePolish}
        >
          <Sparkles size={14} />
          AI Polish: ON
        </button>
      ) : (
        <button
          type="button"
          className="header-chip polish-chip"
          data-testid="polish-chip"
          title="Direct Speech is ON (faithful words & native punctuation) — Click to enable AI Polish"
          onClick={onTogglePolish}
        >
          Direct Speech
        </button>
      )}
    </>
  );
}
