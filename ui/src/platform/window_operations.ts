import { invoke_command } from './bridge';

// The title bar's operations on its own window. Each asks the program's window command
// first and falls back to the shell's own operation; the shell's access rules refuse the
// window actions, so the fallbacks matter only in a shell that grants them. Failures of a
// fallback are ignored.

async function with_fallback(command: string, fallback: string): Promise<void> {
  try {
    await invoke_command(command);
  } catch {
    await invoke_command(fallback).catch(() => {});
  }
}

export async function is_window_maximized(): Promise<boolean> {
  return (await invoke_command<boolean>('plugin:window|is_maximized')) === true;
}

// The page's window was resized (maximizing and restoring resize it too).
export function on_window_resized(handler: () => void): () => void {
  window.addEventListener('resize', handler);
  return () => window.removeEventListener('resize', handler);
}

export function start_window_dragging(): Promise<void> {
  return with_fallback('start_window_drag', 'plugin:window|start_dragging');
}

export function minimize_window(): Promise<void> {
  return with_fallback('minimize_window', 'plugin:window|minimize');
}

// Resolves with the maximized state to show: flipped after the program's command, read
// again after the fallback; null when it cannot be told.
export async function toggle_maximize_window(shown: boolean): Promise<boolean | null> {
  try {
    await invoke_command('toggle_maximize_window');
    return !shown;
  } catch {
    try {
      await invoke_command('plugin:window|toggle_maximize');
      return await is_window_maximized();
    } catch {
      return null;
    }
  }
}

// Hides the dashboard: the program keeps running in the tray.
export function close_window(): Promise<void> {
  return with_fallback('close_window', 'plugin:window|close');
}
