import { Cpu, Download, Trash2, Volume2 } from 'lucide-react';
import { useRef, type ReactNode } from 'react';
import type { AppConfig } from '../app_config';
import { ensure_licence_accepted } from '../licences/ensure_licence_accepted';
import { ModelLicenceLine } from '../licences/ModelLicenceLink';
import { AUTO_BRAIN_ID, LLM_MODEL_CARDS, type ModelCard } from '../models/model_cards';
import { invoke_command } from '../platform/bridge';
import { show_toast } from '../platform/toast';
import type { DownloadProgress, EngineMode } from '../dashboard/dashboard_data';
import { any_brain, auto_row_status, file_row_status, is_active_brain, speech_rows, type RowStatus } from './engine_rows';
import { SettingRow } from './SettingRow';
import { use_row_moves } from './use_row_moves';

interface Props {
  config: AppConfig;
  saveConfig: (config: AppConfig) => Promise<void>;
  engineMode: EngineMode;
  setEngineMode: (mode: EngineMode) => void;
  downloadProgress: Record<string, DownloadProgress>;
  downloadedModels: Record<string, boolean>;
  downloadedLlms: Record<string, boolean>;
  checkAllModels: () => void | Promise<void>;
}

const LANGUAGES: Array<[string, string]> = [
  ['auto', '✨ Auto Detect (Multi-Language)'],
  ['hinglish', '🇮🇳 Hinglish (Speak Hindi/English → Types Roman Hinglish)'],
  ['en', '🇬🇧 English (Standard English Dictation)'],
  ['hi_to_en', '🌐 Hindi → English (Live Translate Spoken Hindi to English)'],
  ['hi', '🇮🇳 Hindi (हिंदी - Pure Devanagari Script)'],
  ['pa', 'Punjabi (ਪੰਜਾਬੀ)'],
  ['zh', 'Chinese (中文)'],
  ['ko', 'Korean (한국어)'],
  ['ja', 'Japanese (日本語)'],
  ['ru', 'Russian (Русский)'],
  ['es', 'Spanish (Español)'],
  ['fr', 'French (Français)'],
];

const ROW_SPRING = { stiffness: 400, damping: 30 };

function ModelList({ children }: { children: ReactNode }) {
  const list = useRef<HTMLDivElement>(null);
  use_row_moves(list, ROW_SPRING);
  return (
    <div ref={list} className="model-list">
      {children}
    </div>
  );
}

// Started here, reported by the download events the dashboard follows.
function fire(command: string, args: Record<string, unknown>) {
  invoke_command(command, args).catch(() => {});
}

function ModelRow({ card, active, onSelect, status }: { card: ModelCard; active: boolean; onSelect: () => void; status: ReactNode }) {
  return (
    <div
      className={`model-row${active ? ' is-active' : ''}`}
      data-testid={`model-row-${card.id}`}
      onClick={onSelect}
    >
      <span className={`model-radio${active ? ' is-on' : ''}`} aria-hidden="true" />
      <div className="model-row-body">
        <div className="model-row-head">
          <span className="model-name">{card.name}</span>
          <span className="model-tag">{card.size}</span>
          <span className="model-badge">{card.badge}</span>
          <span className="model-speed">{card.speed}</span>
        </div>
        <div className="model-desc">{card.desc}</div>
        <ModelLicenceLine licence={card.licence} />
      </div>
      <div className="model-status" data-testid="model-status" onClick={(event) => event.stopPropagation()}>
        {status}
      </div>
    </div>
  );
}

function FileStatus({ status, onDownload, onDelete }: { status: RowStatus; onDownload: () => void; onDelete: () => void }) {
  const download = (
    <button type="button" className="settings-button" onClick={onDownload}>
      <Download size={12} aria-hidden="true" /> Download
    </button>
  );
  const remove = (
    <button type="button" className="model-delete" title="Delete model to free up space" aria-label="Delete model to free up space" onClick={onDelete}>
      <Trash2 size={14} aria-hidden="true" />
    </button>
  );
  switch (status.kind) {
    case 'progress':
      return <span className="model-progress">{status.text}</span>;
    case 'active':
      return (
        <>
          <span className="model-active-badge">Active</span>
          {remove}
        </>
      );
    case 'active-missing':
      return (
        <>
          <span className="model-warning">Active (Not Downloaded)</span>
          {download}
        </>
      );
    case 'ready':
      return (
        <>
          <span className="model-ready">Ready</span>
          {remove}
        </>
      );
    case 'download':
      return download;
  }
}

export function EngineTab(props: Props) {
  const { config, saveConfig, engineMode, setEngineMode, downloadProgress, downloadedModels, downloadedLlms, checkAllModels } = props;
  const { ensureAccepted, dialog } = ensure_licence_accepted();
  const save = (change: Partial<AppConfig>) => void saveConfig({ ...config, ...change }).catch(() => {});

  const remove = (type: 'whisper' | 'llm', id: string) => {
    invoke_command('delete_model', { modelType: type, modelName: id })
      .then(() => checkAllModels())
      .catch(() => {});
  };

  const brains = any_brain(downloadedLlms);

  const choose_brain = async (card: ModelCard) => {
    const present = card.id === AUTO_BRAIN_ID ? brains : downloadedLlms[card.id] === true;
    if (card.id === AUTO_BRAIN_ID && !brains) {
      show_toast('error', 'Download at least one style brain (e.g. Phi-3 Mini) to enable Auto Brain.');
      return;
    }
    if (!present) {
      save({ llm_model: card.id });
      show_toast('plain', `Selected ${card.name}. Click Download to install.`, { icon: 'ℹ️' });
      return;
    }
    if (!(await ensureAccepted(card))) return;
    save({ llm_model: card.id });
    show_toast('success', `Active style brain set to ${card.name}`);
  };

  const download_brain = async (card: ModelCard) => {
    if (!(await ensureAccepted(card))) return;
    fire('download_llm', { modelName: card.id });
    show_toast('success', `Starting download for ${card.name}`);
  };

  return (
    <>
      <div className="engine-header">
        <h2 className="settings-pane-heading">Speech &amp; AI Engine</h2>
        <div className="settings-segmented">
          <button type="button" className={engineMode === 'whisper' ? 'is-active' : ''} onClick={() => setEngineMode('whisper')}>
            <Volume2 size={14} aria-hidden="true" /> Whisper Speech
          </button>
          <button type="button" className={engineMode === 'llm' ? 'is-active' : ''} onClick={() => setEngineMode('llm')}>
            <Cpu size={14} aria-hidden="true" /> Style Brains (LLM)
          </button>
        </div>
      </div>
      {engineMode === 'whisper' ? (
        <div className="engine-card">
          <SettingRow
            label="Spoken Language"
            description="The primary language you will speak. Large V3 is recommended for non-English languages."
          />
          <select
            className="settings-select"
            aria-label="Spoken Language"
            value={config.language}
            onChange={(event) => save({ language: event.target.value })}
          >
            {LANGUAGES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
          <p className="engine-tip">
            Tip: Choose <b>Hinglish</b> for casual Hindi in English alphabet. Choose <b>Hindi → English</b> only if you want
            automatic translation to English.
            {config.language === 'pa' ? (
              <>
                {' '}
                For Punjabi in Gurmukhi script, use <b>Whisper Large V3</b>. Smaller models often write Punjabi in Devanagari or
                English letters.
              </>
            ) : null}
          </p>
          <SettingRow
            label="Whisper Transcription Models"
            description="Local Whisper models run offline on your device with zero cloud latency."
          />
          <ModelList>
            {speech_rows(config.model_size).map((card) => (
              <ModelRow
                key={card.id}
                card={card}
                active={config.model_size === card.id}
                onSelect={() => save({ model_size: card.id })}
                status={
                  <FileStatus
                    status={file_row_status(downloadedModels[card.id] === true, config.model_size === card.id, downloadProgress[card.id])}
                    onDownload={() => fire('download_missing_model', { modelSize: card.id })}
                    onDelete={() => remove('whisper', card.id)}
                  />
                }
              />
            ))}
          </ModelList>
        </div>
      ) : (
        <div className="engine-card">
          <SettingRow
            label="Local Neural Brain for Adaptive Styles"
            description="Local language models format raw speech into executive emails, concise Slack updates, or documentation without cloud servers."
          />
          <ModelList>
            {LLM_MODEL_CARDS.map((card) => {
              const active = is_active_brain(card, config.llm_model);
              let status: ReactNode;
              if (card.id === AUTO_BRAIN_ID) {
                const auto = auto_row_status(active, brains);
                status =
                  auto === 'active' ? (
                    <span className="model-active-badge">Active</span>
                  ) : auto === 'needs-download' ? (
                    <>
                      <span className="model-warning">Needs Model Download</span>
                      <button
                        type="button"
                        className="settings-button"
                        title="Download base model for Auto Brain"
                        onClick={() => {
                          fire('download_llm', { modelName: 'phi-3-mini.gguf' });
                          show_toast('success', 'Starting download for Phi-3 Mini base model');
                        }}
                      >
                        Download Base
                      </button>
                    </>
                  ) : (
                    <span className="model-muted">{auto === 'system-default' ? 'System Default' : 'Requires Download'}</span>
                  );
              } else {
                status = (
                  <FileStatus
                    status={file_row_status(downloadedLlms[card.id] === true, active, downloadProgress[card.id])}
                    onDownload={() => void download_brain(card)}
                    onDelete={() => remove('llm', card.id)}
                  />
                );
              }
              return <ModelRow key={card.id} card={card} active={active} onSelect={() => void choose_brain(card)} status={status} />;
            })}
          </ModelList>
        </div>
      )}
      {dialog}
    </>
  );
}
