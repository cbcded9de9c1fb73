import { AnimatePresence, m } from 'motion/react';
import type { ReactNode } from 'react';
import type { AppConfig } from '../app_config';
import type { DashboardData, EngineMode, HistoryEntry, SettingsTab, ViewKey } from './dashboard_data';
import { HistoryView } from './history/HistoryView';
import { useHistoryActions } from './history/use_history_actions';
import { HomeView } from './home/HomeView';
import { InsightsView } from './insights/InsightsView';
import { StylesView } from './styles/StylesView';

export interface ViewSwitchProps {
  view: ViewKey;
  data: DashboardData;
  // The dashboard's list, for the history actions' optimistic changes.
  setHistory: (update: HistoryEntry[] | ((history: HistoryEntry[]) => HistoryEntry[])) => void;
  saveConfig: (config: AppConfig) => Promise<void>;
  onOpenSettings: (tab?: SettingsTab, mode?: EngineMode) => void;
  onExploreStyles: () => void;
}

const VIEW_EXIT = { opacity: 0, transition: { duration: 0.15 } };

// The shown view. This component stays mounted while the views change, so state kept here
// (such as the copy mark) outlives a switch; the old view finishes leaving before the new
// one enters.
export function ViewSwitch(props: ViewSwitchProps) {
  const { view, data, setHistory, saveConfig, onOpenSettings, onExploreStyles } = props;
  const { copiedId, handleCopy, onToggleUndo, onDelete } = useHistoryActions(data.history, setHistory);
  let content: ReactNode;
  switch (view) {
    case 'home':
      content = (
        <HomeView
          stats={data.stats}
          history={data.history}
          copiedId={copiedId}
          handleCopy={handleCopy}
          onToggleUndo={onToggleUndo}
          onExploreStyles={onExploreStyles}
          onOpenSettings={onOpenSettings}
        />
      );
      break;
    // These two wait for the figures and the history, which arrive together: before then they
    // would show zeros and an empty list.
    case 'insights':
      content = data.stats && <InsightsView stats={data.stats} />;
      break;
    case 'history':
      content = data.stats && (
        <HistoryView
          history={data.history}
          copiedId={copiedId}
          handleCopy={handleCopy}
          onToggleUndo={onToggleUndo}
          onDelete={onDelete}
        />
      );
      break;
    case 'styles':
      // The dashboard shows its views only once the settings are loaded.
      content = data.config && (
        <StylesView
          config={data.config}
          saveConfig={saveConfig}
          downloadedLlms={data.downloadedLlms}
          downloadProgress={data.downloadProgress}
          onOpenSettings={onOpenSettings}
        />
      );
      break;
  }
  return (
    <AnimatePresence mode="wait" initial={false}>
      <m.div key={view} className="view-frame" exit={VIEW_EXIT}>
        {content}
      </m.div>
    </AnimatePresence>
  );
}
