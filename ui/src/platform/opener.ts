import { invoke_command } from './bridge';

// Opens an address in the desktop's default browser through the shell's opener, which
// opens only what its URL scope allows.
export function open_external_url(url: string): Promise<void> {
  return invoke_command<void>('plugin:opener|open_url', { url });
}
