import { ArrowRight, CircleCheck, Download, RefreshCw, ShieldCheck, Sparkles, X } from 'lucide-react';
import { AnimatePresence, m } from 'motion/react';
import { useEffect, useState } from 'react';
import mark from '../../assets/velmorin-mark.svg';
import { format_bytes } from '../../format';
import { dialog_escape_focus } from '../../licences/dialog_escape_focus';
import {
  check_for_update,
  download_and_install_update,
  relaunch_app,
  type FoundUpdate,
  type UpdateProgress,
} from '../../platform/updater';
import { download_percent, release_note_lines } from './release_notes';
import './update.css';

export const UPDATE_CHECK_DELAY_MS = 2500;
const EASE_OUT_EXPO = [0.16, 1, 0.3, 1] as const;

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Offers a newer release once per page load; invisible while there is none or after the user
// dismissed it. The release notes come from outside and are shown as text only.
export function UpdateModal() {
  const [update, setUpdate] = useState<FoundUpdate | null>(null);
  const [installing, setInstalling] = useState(false);
  const [finished, setFinished] = useState(false);
  const [received, setReceived] = useState(0);
  const [total, setTotal] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let mounted = true;
    const timer = setTimeout(() => {
      check_for_update()
        .then((found) => {
          if (mounted && found) setUpdate(found);
        })
        .catch((failure) => console.error('Failed to check for updates:', failure));
    }, UPDATE_CHECK_DELAY_MS);
    return () => {
      mounted = false;
      clearTimeout(timer);
    };
  }, []);

  const visible = update !== null && !dismissed;

  // Escape dismisses it, except while the install runs.
  const [card, setCard] = useState<HTMLDivElement | null>(null);
  dialog_escape_focus(visible ? card : null, installing ? null : () => setDismissed(true));

  const on_progress = (progress: UpdateProgress) => {
    if (progress.event === 'Started') setTotal(progress.contentLength ? progress.contentLength : null);
    else if (progress.event === 'Progress') setReceived((bytes) => bytes + progress.chunkLength);
    else if (progress.event === 'Finished') setFinished(true);
  };

  const install = async () => {
    setInstalling(true);
    setError(null);
    // A later attempt, after a hand-over to the new version failed, starts from nothing.
    setFinished(false);
    setTotal(null);
    setReceived(0);
    try {
      await download_and_install_update(on_progress);
      await relaunch_app();
    } catch (failure) {
      console.error('Update failed:', failure);
      setError(error_text(failure));
      setInstalling(false);
    }
  };

  const percent = download_percent(received, total);

  return (
    <AnimatePresence>
      {visible && update && (
        <div className="update-backdrop" data-testid="update-modal">
          <m.div
            className="update-card"
            ref={setCard}
            tabIndex={-1}
            role="dialog"
            aria-modal="true"
            aria-labelledby="update-title"
            initial={{ opacity: 0, scale: 0.94, y: 16 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.94, y: 16 }}
            transition={{ duration: 0.22, ease: EASE_OUT_EXPO }}
          >
            <header className="update-header">
              <img className="update-logo" src={mark} alt="Velmorin" />
              <div className="update-heading">
                <h2 id="update-title">
                  Velmorin <span className="update-version" data-testid="update-version">v{update.version}</span>
                </h2>
                <p>A new software update is ready to install</p>
              </div>
              {!installing && (
                <button
                  type="button"
                  className="update-close"
                  title="Dismiss update"
                  aria-label="Dismiss update"
                  onClick={() => setDismissed(true)}
                >
                  <X size={16} />
                </button>
              )}
            </header>

            <section className="update-notes">
              <h3>
                <Sparkles size={14} /> WHAT'S NEW IN THIS VERSION
              </h3>
              <ul data-testid="update-notes">
                {release_note_lines(update.body).map((line, index) => (
                  <li key={index}>{line}</li>
                ))}
              </ul>
            </section>

            {error !== null && (
              <div className="update-error" role="alert" data-testid="update-error">
                <strong>Update failed:</strong> {error}
              </div>
            )}

            {installing ? (
              <div className="update-progress" data-testid="update-progress">
                <div className="update-progress-status">
                  {finished ? (
                    <span className="update-ready">
                      <CircleCheck size={16} color="#30d158" /> Ready to restart
                    </span>
                  ) : (
                    <span>
                      <RefreshCw size={14} className="update-spin" /> Downloading update package...
                    </span>
                  )}
                  <span data-testid="update-percent">{percent}%</span>
                </div>
                <div className="update-bar">
                  <m.div
                    className="update-bar-fill"
                    initial={false}
                    animate={{ width: `${percent}%` }}
                    transition={{ duration: 0.2, ease: 'easeOut' }}
                  />
                </div>
                <div className="update-progress-meta">
                  <span data-testid="update-meta">
                    {total ? `${format_bytes(received)} of ${format_bytes(total)}` : 'Preparing package...'}
                  </span>
                  <span>Automatic restart after install</span>
                </div>
              </div>
            ) : (
              <div className="update-actions">
                <button type="button" className="update-later" onClick={() => setDismissed(true)}>
                  Remind Me Later
                </button>
                <button type="button" className="update-install" onClick={install}>
                  <Download size={15} /> Download &amp; Install <ArrowRight size={15} />
                </button>
              </div>
            )}

            <footer className="update-footer">
              <ShieldCheck size={14} color="#30d158" /> Cryptographically verified &amp; signed update package
            </footer>
          </m.div>
        </div>
      )}
    </AnimatePresence>
  );
}
