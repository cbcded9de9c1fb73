import { ArrowRight, BarChart3, Calendar, Check, Copy, Sparkles, Undo2, Zap } from 'lucide-react';
import { m } from 'motion/react';
import type { ReactNode } from 'react';
import type { AppStats, EngineMode, HistoryEntry, SettingsTab } from '../dashboard_data';
import { can_undo, shown_text } from '../history/entry_text';
import { compute_streaks } from './compute_streaks';
import { format_total_words, speed_subtitle, words_per_minute } from './home_figures';
import './home.css';

export interface HomeViewProps {
  stats: AppStats | null;
  history: HistoryEntry[];
  copiedId: number | null;
  handleCopy: (text: string, timestamp: number) => void;
  onToggleUndo: (timestamp: number) => void;
  onExploreStyles: () => void;
  onOpenSettings: (tab?: SettingsTab, mode?: EngineMode) => void;
}

const RECENT_ROWS = 6;
const ENTER = { initial: { opacity: 0, y: 8 }, animate: { opacity: 1, y: 0 }, transition: { duration: 0.25 } };
const ROW_TIME = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });

export function HomeView(props: HomeViewProps) {
  const { stats, onExploreStyles, onOpenSettings } = props;
  const wpm = words_per_minute(stats);
  const { currentStreak } = compute_streaks(stats?.daily_activity);
  // Until the figures arrive the cards stay blank: a zero would be a wrong figure.
  const figure = (value: string) => (stats ? value : '');
  return (
    <m.div className="home-view" data-testid="view-home" {...ENTER}>
      <section className="home-banner">
        <span className="home-badge">
          <span className="home-badge-dot" aria-hidden="true" />
          On-Device AI · Local Processing
        </span>
        <h2 className="home-banner-title">Speak anywhere you write</h2>
        <p className="home-banner-text">
          Hold <kbd>⊞ Win</kbd> + <kbd>Alt</kbd> in Slack, Gmail, VS Code, or Docs. Velmorin dictates and formats text
          with smart adaptive styles in real time.
        </p>
        <div className="home-banner-buttons">
          <button type="button" className="home-primary-button" onClick={onExploreStyles}>
            <Sparkles size={15} aria-hidden="true" /> Adaptive Styles <ArrowRight size={15} aria-hidden="true" />
          </button>
          <button type="button" className="home-secondary-button" onClick={() => onOpenSettings('general')}>
            Configure Hotkey
          </button>
        </div>
      </section>

      <section className="home-stats">
        <StatCard
          icon={<BarChart3 size={16} aria-hidden="true" />}
          label="Total Words"
          value={figure(format_total_words(stats))}
          subtitle="Dictated locally on device"
        />
        <StatCard
          icon={<Zap size={16} aria-hidden="true" />}
          label="Average Speed"
          value={figure(String(wpm))}
          unit={figure('WPM')}
          subtitle={figure(speed_subtitle(wpm))}
        />
        <StatCard
          icon={<Calendar size={16} aria-hidden="true" />}
          label="Usage Streak"
          value={figure(String(currentStreak))}
          unit={figure('Days')}
          subtitle={figure(currentStreak > 0 ? 'Consistent daily voice flow' : 'Start dictating to build a streak')}
        />
      </section>

      <RecentDictations {...props} />
    </m.div>
  );
}

function StatCard(props: { icon: ReactNode; label: string; value: string; unit?: string; subtitle: string }) {
  return (
    <div className="home-stat-card" data-testid="stat-card">
      <div className="home-stat-label">
        {props.icon}
        {props.label}
      </div>
      <div className="home-stat-value">
        {props.value}
        {props.unit && <span className="home-stat-unit"> {props.unit}</span>}
      </div>
      <div className="home-stat-subtitle">{props.subtitle}</div>
    </div>
  );
}

function RecentDictations({ stats, history, copiedId, handleCopy, onToggleUndo }: HomeViewProps) {
  // The history arrives with the figures; until then the list is neither counted nor empty.
  const loaded = stats !== null;
  return (
    <section className="home-recent">
      <header className="home-recent-header">
        <h3>RECENT DICTATIONS</h3>
        {loaded && <span className="home-recent-count">{history.length} saved</span>}
      </header>
      {!loaded ? null : history.length === 0 ? (
        <div className="home-recent-empty">
          <div className="home-recent-empty-icon">🎙️</div>
          <h4>No dictations yet</h4>
          <p>
            Hold <kbd>Win</kbd> + <kbd>Alt</kbd> anywhere on your desktop and speak to see your transcripts appear here.
          </p>
        </div>
      ) : (
        <ul className="home-recent-list">
          {history.slice(0, RECENT_ROWS).map((entry, index) => {
            const text = shown_text(entry);
            const copied = copiedId === entry.timestamp;
            return (
              <li key={`${entry.timestamp}-${index}`} className="home-recent-row" data-testid="recent-row">
                <span className="home-recent-time">{ROW_TIME.format(new Date(entry.timestamp * 1000))}</span>
                <EntryTag entry={entry} />
                <span className="home-recent-text">{text}</span>
                {can_undo(entry) &&
                  (entry.is_undone ? (
                    <button
                      type="button"
                      className="home-icon-button is-restore"
                      title="Restore AI cleaned text"
                      onClick={() => onToggleUndo(entry.timestamp)}
                    >
                      <Sparkles size={14} color="#ff9500" aria-hidden="true" />
                    </button>
                  ) : (
                    <button
                      type="button"
                      className="home-icon-button"
                      title="Undo AI edit and view raw voice"
                      onClick={() => onToggleUndo(entry.timestamp)}
                    >
                      <Undo2 size={14} aria-hidden="true" />
                    </button>
                  ))}
                <button
                  type="button"
                  className={`home-icon-button${copied ? ' is-copied' : ''}`}
                  title="Copy to clipboard"
                  onClick={() => handleCopy(text, entry.timestamp)}
                >
                  {copied ? <Check size={14} color="#30d158" aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function EntryTag({ entry }: { entry: HistoryEntry }) {
  if (!entry.is_ai_edited) return <span className="home-tag is-voice">Voice Dictation</span>;
  return entry.is_undone ? (
    <span className="home-tag is-raw">Raw Voice</span>
  ) : (
    <span className="home-tag is-cleaned">✨ AI Cleaned</span>
  );
}
