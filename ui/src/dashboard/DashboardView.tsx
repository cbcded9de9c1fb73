import { useCallback, useRef, useState } from 'react';
import type { AppConfig } from '../app_config';
import { invoke_command } from '../platform/bridge';
import { PageToaster, show_toast } from '../platform/toast';
import { polish_on } from './chip_labels';
import { ClearAllButton } from './ClearAllButton';
import { ContentHeader } from './ContentHeader';
import type { EngineMode, SettingsTab, ViewKey } from './dashboard_data';
import { GuidedTourPlace } from './dialog_places/GuidedTourPlace';
import { LicenceNoticePlace } from './dialog_places/LicenceNoticePlace';
import { OnboardingPlace } from './dialog_places/OnboardingPlace';
import { SettingsPlace } from './dialog_places/SettingsPlace';
import { UpdateDialogPlace } from './dialog_places/UpdateDialogPlace';
import { EngineChips } from './EngineChips';
import { LanguageMenu } from './LanguageMenu';
import { Sidebar } from './Sidebar';
import { read_sidebar_collapsed, store_sidebar_collapsed } from './sidebar_state';
import { TitleBar } from './TitleBar';
import { useDashboardData } from './use_dashboard_data';
import { ViewSwitch } from './view_switch';
import './dashboard.css';

// What the page renders in the "main" window: the title bar, and once the settings are
// loaded the sidebar, the content sheet with the shown view, and the hosted dialogs.
export function DashboardView() {
  const dashboard = useDashboardData();
  const { data, saveConfig, setHistory, checkAllModels } = dashboard;
  const { config } = data;

  const [view, setView] = useState<ViewKey>('home');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsTab, setSettingsTab] = useState<SettingsTab>('general');
  const [engineMode, setEngineMode] = useState<EngineMode>('whisper');
  const [sidebarCollapsed, setSidebarCollapsed] = useState(read_sidebar_collapsed);
  const [languageMenuOpen, setLanguageMenuOpen] = useState(false);

  // Handlers that outlive a render read the settings as they are now.
  const latest_config = useRef(config);
  latest_config.current = config;

  const onOpenSettings = useCallback((tab: SettingsTab = 'general', mode: EngineMode = 'whisper') => {
    setSettingsTab(tab);
    setEngineMode(mode);
    setSettingsOpen(true);
  }, []);
  const onExploreStyles = useCallback(() => setView('styles'), []);

  const toggle_sidebar = () => {
    const collapsed = !sidebarCollapsed;
    setSidebarCollapsed(collapsed);
    store_sidebar_collapsed(collapsed);
  };

  const save_change = (change: Partial<AppConfig>) => {
    const current = latest_config.current;
    if (!current) return Promise.resolve();
    return saveConfig({ ...current, ...change });
  };

  const onComplete = async (settings: AppConfig) => {
    try {
      await saveConfig({ ...settings, has_onboarded: true });
    } catch (error) {
      console.error('Failed to save config on onboarding completion', error);
    }
    show_toast('success', 'Welcome to Velmorin!');
  };

  const toggle_polish = () => {
    if (!config) return;
    const on = !polish_on(config);
    save_change({ ai_polish: on }).catch((error) => console.error('Failed to save AI polish:', error));
    show_toast(
      'success',
      on ? 'AI Style Polish enabled (dynamic self-corrections & tone)' : 'Direct Speech enabled (faithful words & native punctuation)',
    );
  };

  const choose_language = (language: string) => {
    save_change({ language }).catch((error) => console.error('Failed to save language:', error));
    setLanguageMenuOpen(false);
  };

  const clear_all = async () => {
    if (!window.confirm('Delete all history permanently?')) return;
    try {
      await invoke_command('clear_history');
    } catch (error) {
      console.error('Failed to clear history:', error);
      show_toast('error', 'Could not clear the history.');
      return;
    }
    setHistory([]);
    show_toast('success', 'History cleared');
  };

  const quit = () => {
    invoke_command('exit_app').catch((error) => console.error('Failed to quit:', error));
  };

  return (
    <div className="app-frame" data-testid="dashboard">
      <TitleBar />
      <PageToaster />
      {config && (
        <div className="dashboard-container">
          <UpdateDialogPlace />
          {config.has_onboarded !== true && (
            <OnboardingPlace config={config} saveConfig={saveConfig} devices={data.devices} onComplete={onComplete} />
          )}
          {/* The tour follows first-run setup; it never waits under the wizard. */}
          {config.has_onboarded === true && config.guided_tour_completed !== true && (
            <GuidedTourPlace onDismiss={() => save_change({ guided_tour_completed: true })} />
          )}
          {config.has_onboarded === true && config.guided_tour_completed === true && (
            <LicenceNoticePlace onSwitchModel={() => onOpenSettings('engine', 'llm')} onModelsChanged={checkAllModels} />
          )}
          <SettingsPlace
            isOpen={settingsOpen}
            onClose={() => setSettingsOpen(false)}
            config={config}
            saveConfig={saveConfig}
            devices={data.devices}
            gpuName={data.gpuName}
            downloadProgress={data.downloadProgress}
            downloadedModels={data.downloadedModels}
            downloadedLlms={data.downloadedLlms}
            checkAllModels={checkAllModels}
            initialTab={settingsTab}
            initialEngineMode={engineMode}
          />
          <Sidebar
            view={view}
            collapsed={sidebarCollapsed}
            settingsOpen={settingsOpen}
            onNavigate={setView}
            onToggleCollapsed={toggle_sidebar}
            onOpenSettings={() => onOpenSettings('general', 'whisper')}
            onQuit={quit}
          />
          <main className="content-sheet">
            <ContentHeader view={view}>
              {view === 'home' && (
                <>
                  <LanguageMenu
                    language={config.language}
                    open={languageMenuOpen}
                    onOpenChange={setLanguageMenuOpen}
                    onChoose={choose_language}
                  />
                  <EngineChips config={config} onOpenEngine={(mode) => onOpenSettings('engine', mode)} onTogglePolish={toggle_polish} />
                </>
              )}
              {view === 'history' && data.history.length > 0 && <ClearAllButton onClear={() => void clear_all()} />}
            </ContentHeader>
            <div className="content-area">
              <ViewSwitch
                view={view}
                data={data}
                setHistory={setHistory}
                saveConfig={saveConfig}
                onOpenSettings={onOpenSettings}
                onExploreStyles={onExploreStyles}
              />
            </div>
          </main>
        </div>
      )}
    </div>
  );
}
