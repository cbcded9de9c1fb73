import { shortcut_label } from './shortcut_keys';

interface Props {
  hotkey: string;
  isRecording: boolean;
  currentKeys: string[];
  onStart: () => void;
}

// The shortcut button; the keys themselves are taken by the settings dialog.
export function HotkeyRecorder({ hotkey, isRecording, currentKeys, onStart }: Props) {
  let text = shortcut_label(hotkey);
  if (isRecording) text = currentKeys.length > 0 ? shortcut_label(currentKeys.join('+')) : 'Press key combo...';
  return (
    <button
      type="button"
      className={`hotkey-button${isRecording ? ' is-recording' : ''}`}
      data-testid="hotkey-button"
      onClick={onStart}
    >
      {text}
    </button>
  );
}
