import { Copy, Minus, Square, X } from 'lucide-react';
import { useEffect, useState, type MouseEvent } from 'react';
import mark from '../assets/velmorin-mark.svg';
import {
  close_window,
  is_window_maximized,
  minimize_window,
  on_window_resized,
  start_window_dragging,
  toggle_maximize_window,
} from '../platform/window_operations';

// The window is undecorated: this bar moves, maximizes, minimizes and hides it.
export function TitleBar() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let mounted = true;
    const read = () =>
      is_window_maximized()
        .then((state) => mounted && setMaximized(state))
        .catch(() => {});
    read();
    const stop = on_window_resized(read);
    return () => {
      mounted = false;
      stop();
    };
  }, []);

  const toggle = () => {
    toggle_maximize_window(maximized).then((state) => {
      if (state !== null) setMaximized(state);
    });
  };

  const on_mouse_down = (event: MouseEvent) => {
    if (event.button === 0 && event.detail < 2) void start_window_dragging();
  };

  // Clicks on the buttons never reach the bar's drag and double-click handling.
  const button = (handler: () => void) => ({
    onMouseDown: (event: MouseEvent) => event.stopPropagation(),
    onDoubleClick: (event: MouseEvent) => event.stopPropagation(),
    onClick: (event: MouseEvent) => {
      event.stopPropagation();
      handler();
    },
  });

  return (
    <header className="titlebar" data-testid="titlebar" onMouseDown={on_mouse_down} onDoubleClick={toggle}>
      <div className="titlebar-brand">
        <img className="titlebar-mark" src={mark} alt="" />
        <span className="titlebar-title">Velmorin</span>
      </div>
      <div className="titlebar-buttons">
        <button type="button" className="titlebar-button" title="Minimize" aria-label="Minimize" {...button(() => void minimize_window())}>
          <Minus size={15} />
        </button>
        {maximized ? (
          <button type="button" className="titlebar-button" title="Restore" aria-label="Restore" {...button(toggle)}>
            <Copy size={13} className="titlebar-restore-icon" />
          </button>
        ) : (
          <button type="button" className="titlebar-button" title="Maximize" aria-label="Maximize" {...button(toggle)}>
            <Square size={12} />
          </button>
        )}
        <button
          type="button"
          className="titlebar-button titlebar-close"
          title="Close"
          aria-label="Close"
          {...button(() => void close_window())}
        >
          <X size={16} />
        </button>
      </div>
    </header>
  );
}
