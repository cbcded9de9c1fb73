import { Bot, MessageSquare, Monitor } from 'lucide-react';
import { m } from 'motion/react';
import { useState } from 'react';
import type { AppStats } from '../dashboard_data';
import { compute_streaks } from '../home/compute_streaks';
import { ActivityHeatmap } from './ActivityHeatmap';
import { grouped, insights_wpm, top_apps, voice_figures } from './insights_figures';
import { SpeedGauge } from './SpeedGauge';
import './insights.css';

type Tab = 'usage' | 'voice';

const ENTER = { initial: { opacity: 0, y: 10 }, animate: { opacity: 1, y: 0 } };

export function InsightsView({ stats }: { stats: AppStats | null }) {
  const [tab, setTab] = useState<Tab>('usage');
  return (
    <m.div className="insights-view" data-testid="view-insights" {...ENTER}>
      <div className="insights-tabs" role="tablist">
        <TabButton tab="usage" label="Your Usage" shown={tab} onShow={setTab} />
        <TabButton tab="voice" label="Your Voice" shown={tab} onShow={setTab} />
      </div>
      {tab === 'usage' ? <UsageTab stats={stats} /> : <VoiceTab stats={stats} />}
    </m.div>
  );
}

function TabButton(props: { tab: Tab; label: string; shown: Tab; onShow: (tab: Tab) => void }) {
  const active = props.tab === props.shown;
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      className={`insights-tab${active ? ' is-active' : ''}`}
      onClick={() => props.onShow(props.tab)}
    >
      {props.label}
    </button>
  );
}

const RANK_ICONS = [Bot, Monitor, MessageSquare, MessageSquare, MessageSquare];

function UsageTab({ stats }: { stats: AppStats | null }) {
  const wpm = insights_wpm(stats);
  const fixes = grouped(stats?.total_fixes);
  const apps = top_apps(stats?.app_usage);
  const app_count = Object.keys(stats?.app_usage ?? {}).length;
  const { currentStreak, longestStreak } = compute_streaks(stats?.daily_activity);
  return (
    <>
      <div className="insights-row is-first">
        <div className="insights-card" data-testid="card-speed">
          <SpeedGauge wpm={wpm} />
          <div className="insights-figure">{wpm}</div>
          <div className="insights-label">Words Per Minute</div>
        </div>
        <div className="insights-card" data-testid="card-fixes">
          <div className="insights-figure">{fixes}</div>
          <div className="insights-label">Fixes Made by Morin</div>
          <hr className="insights-rule" />
          <div className="insights-line">
            <span>{fixes} speech cleanups applied</span>
            <span className="insights-info" title="Filler words and repetitions removed by Smart Cleanup">
              ⓘ
            </span>
          </div>
        </div>
        <div className="insights-card" data-testid="card-words">
          <div className="insights-figure">{grouped(stats?.total_words)}</div>
          <div className="insights-label">Total Words Dictated</div>
        </div>
      </div>

      <div className="insights-row is-second">
        <div className="insights-card" data-testid="card-apps">
          <div className="insights-card-head">
            <h3 className="insights-title">Desktop usage</h3>
            <span className="insights-label">TOTAL APPS USED | {app_count}</span>
          </div>
          {apps.length > 0 ? (
            <ul className="insights-apps">
              {apps.map((app, rank) => {
                const Icon = RANK_ICONS[rank];
                return (
                  <li key={app.name} className="insights-app" data-testid="app-row">
                    <Icon size={16} aria-hidden="true" />
                    <span className="insights-app-name">{app.name}</span>
                    <span className="insights-app-words">{grouped(app.words)} WORDS</span>
                  </li>
                );
              })}
            </ul>
          ) : (
            <p className="insights-empty">Start dictating in different apps to see your usage!</p>
          )}
        </div>
        <div className="insights-card" data-testid="card-streak">
          <div className="insights-card-head">
            <h3 className="insights-title">{currentStreak} day streak</h3>
            <span className="insights-label">Longest Streak | {longestStreak} Days</span>
          </div>
          <ActivityHeatmap activity={stats?.daily_activity} />
        </div>
      </div>
    </>
  );
}

function VoiceTab({ stats }: { stats: AppStats | null }) {
  const { sessionSeconds, wordsPerSession, minutesSaved } = voice_figures(stats);
  return (
    <div className="insights-row is-first is-voice">
      <VoiceCard figure={`${sessionSeconds}s`} label="Avg Session Length" line="Your typical dictation burst time." />
      <VoiceCard figure={String(wordsPerSession)} label="Words Per Session" line="Average thought length before pausing." />
      <VoiceCard
        figure={`${minutesSaved} min`}
        label="Estimated Time Saved"
        line="Time saved vs typing at 40 WPM."
        saved
      />
    </div>
  );
}

function VoiceCard(props: { figure: string; label: string; line: string; saved?: boolean }) {
  return (
    <div className="insights-card" data-testid="voice-card">
      <div className={`insights-figure is-large${props.saved ? ' is-saved' : ''}`}>{props.figure}</div>
      <div className="insights-label">{props.label}</div>
      <hr className="insights-rule" />
      <div className="insights-line">{props.line}</div>
    </div>
  );
}
