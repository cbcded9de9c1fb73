import { useCallback, useEffect, useRef, useState } from 'react';
import type { AppConfig } from '../app_config';
import { check_all_models, type PresenceMap } from '../models/check_all_models';
import { invoke_command, type BackendEvent } from '../platform/bridge';
import { show_toast, type ToastKind } from '../platform/toast';
import { useBackendEvent } from '../platform/use_backend_event';
import { useWindowFocus } from '../platform/window_focus';
import { apply_theme } from '../theme';
import {
  gpu_corrected,
  gpu_name,
  type AppStats,
  type DashboardData,
  type DownloadProgress,
  type GpuProbe,
  type HistoryEntry,
} from './dashboard_data';
import { settings_reply, show_window_once } from './first_show';

export const DOWNLOAD_TOAST_ID = 'download';
const LISTENER_FAILURE = 'Dashboard listener setup error:';

interface DownloadMessage {
  model: string;
  message: string;
}

interface DownloadProgressEvent extends DownloadProgress {
  model: string;
}

export interface DashboardState {
  data: DashboardData;
  setHistory: (update: HistoryEntry[] | ((history: HistoryEntry[]) => HistoryEntry[])) => void;
  setConfig: (config: AppConfig) => void;
  // Replaces the copy at once, saves it and resolves after the save; then refreshes the
  // model presence without waiting.
  saveConfig: (config: AppConfig) => Promise<void>;
  checkAllModels: () => Promise<void>;
  reload: () => Promise<void>;
}

function useDashboardEvent<T>(name: string, handler: (event: BackendEvent<T>) => void): void {
  useBackendEvent<T>(name, handler, true, LISTENER_FAILURE);
}

function without(progress: Record<string, DownloadProgress>, model: string): Record<string, DownloadProgress> {
  if (!(model in progress)) return progress;
  const rest = { ...progress };
  delete rest[model];
  return rest;
}

// The dashboard's data: loaded when the page opens and at every focus of the window,
// kept current from the backend's events, and the window shown once it is themed.
export function useDashboardData(): DashboardState {
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [stats, setStats] = useState<AppStats | null>(null);
  const [devices, setDevices] = useState<string[]>([]);
  const [gpuName, setGpuName] = useState('Scanning...');
  const [downloadedModels, setDownloadedModels] = useState<PresenceMap>({});
  const [downloadedLlms, setDownloadedLlms] = useState<PresenceMap>({});
  const [downloadProgress, setDownloadProgress] = useState<Record<string, DownloadProgress>>({});

  const mounted = useRef(true);
  // The wizard shows download progress itself while first-run setup runs.
  const onboarding_active = useRef(false);
  onboarding_active.current = config !== null && config.has_onboarded !== true;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const checkAllModels = useCallback(
    () =>
      check_all_models(
        (present) => mounted.current && setDownloadedModels(present),
        (present) => mounted.current && setDownloadedLlms(present),
      ),
    [],
  );
  const refresh_models = useCallback(() => {
    checkAllModels().catch((error) => mounted.current && console.warn('Model check failed:', error));
  }, [checkAllModels]);

  const reload = useCallback(async () => {
    try {
      // The settings alone theme and show the window, at once: it appears while the rest still
      // loads and while the dashboard renders.
      const config_reply = settings_reply();
      config_reply.then(
        (loaded) => {
          if (!mounted.current || !loaded) return;
          apply_theme(loaded);
          show_window_once();
          setConfig(loaded);
        },
        () => {},
      );
      const [loaded_history, loaded_config, loaded_stats, loaded_devices, gpu] = await Promise.all([
        invoke_command<HistoryEntry[]>('get_history'),
        config_reply,
        invoke_command<AppStats>('get_stats'),
        invoke_command<string[]>('get_audio_devices'),
        invoke_command<GpuProbe>('check_gpu_availability'),
      ]);
      if (!mounted.current) return;
      setGpuName(gpu_name(gpu));
      setHistory(loaded_history);
      setStats(loaded_stats);
      setDevices(loaded_devices);
      const corrected = gpu_corrected(loaded_config, gpu);
      setConfig(corrected ?? loaded_config);
      if (corrected) {
        // "config-updated" follows the save.
        invoke_command('save_config', { config: corrected }).catch((error) =>
          console.warn('Failed to switch GPU use off:', error),
        );
      }
      refresh_models();
    } catch (error) {
      if (!mounted.current) return;
      console.error('Dashboard load error:', error);
      show_window_once();
    }
  }, [refresh_models]);

  useEffect(() => {
    void reload();
  }, [reload]);
  useWindowFocus(() => void reload());

  // Styled first, shown after: the window never appears unthemed.
  useEffect(() => {
    if (!config) return;
    apply_theme(config);
    show_window_once();
  }, [config]);

  const saveConfig = useCallback(
    async (next: AppConfig) => {
      setConfig(next);
      await invoke_command('save_config', { config: next });
      refresh_models();
    },
    [refresh_models],
  );

  const on_download = (kind: ToastKind, finished: boolean) => (event: BackendEvent<DownloadMessage>) => {
    const { model, message } = event.payload;
    if (finished) setDownloadProgress((progress) => without(progress, model));
    if (!onboarding_active.current) show_toast(kind, message, { id: DOWNLOAD_TOAST_ID });
  };
  useDashboardEvent('download-start', on_download('loading', false));
  useDashboardEvent<DownloadProgressEvent>('download-progress', ({ payload }) => {
    const { model, percent, downloaded, total } = payload;
    setDownloadProgress((progress) => ({ ...progress, [model]: { percent, downloaded, total } }));
  });
  useDashboardEvent<DownloadMessage>('download-complete', (event) => {
    on_download('success', true)(event);
    refresh_models();
  });
  useDashboardEvent('download-error', on_download('error', true));
  useDashboardEvent('history-updated', () => {
    Promise.all([invoke_command<HistoryEntry[]>('get_history'), invoke_command<AppStats>('get_stats')])
      .then(([loaded_history, loaded_stats]) => {
        if (!mounted.current) return;
        setHistory(loaded_history);
        setStats(loaded_stats);
      })
      .catch((error) => console.error('Failed to refresh history:', error));
  });
  useDashboardEvent<AppConfig | null>('config-updated', ({ payload }) => {
    if (payload && Object.keys(payload).length > 0) setConfig(payload);
  });

  return {
    data: { history, config, stats, devices, gpuName, downloadedModels, downloadedLlms, downloadProgress },
    setHistory,
    setConfig,
    saveConfig,
    checkAllModels,
    reload,
  };
}
