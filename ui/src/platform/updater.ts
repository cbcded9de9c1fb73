import { invoke_command, subscribe_event } from './bridge';

// A newer release the updater found: its version and its release notes (outside text).
export interface FoundUpdate {
  version: string;
  body: string;
}

// What the updater reports while it downloads the package.
export type UpdateProgress =
  | { event: 'Started'; contentLength?: number }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

interface CheckReply {
  available: boolean;
  version: string;
  body?: string | null;
}

// Asks the configured update address for a newer release; null when the program is up to date.
export async function check_for_update(): Promise<FoundUpdate | null> {
  const reply = await invoke_command<CheckReply | null>('plugin:updater|check');
  if (!reply || !reply.available) return null;
  return { version: reply.version, body: reply.body ?? '' };
}

// Downloads, verifies and installs the release the last check found, reporting progress to
// `on_event`. A successful install ends the program and starts the new one.
export async function download_and_install_update(on_event: (progress: UpdateProgress) => void): Promise<void> {
  const stop = await subscribe_event<UpdateProgress>('updater-progress', ({ payload }) => on_event(payload));
  try {
    await invoke_command('plugin:updater|download_and_install');
  } finally {
    stop();
  }
}

// The process plugin's restart; the access rules do not grant it.
export function relaunch_app(): Promise<void> {
  return invoke_command<void>('plugin:process|restart');
}
