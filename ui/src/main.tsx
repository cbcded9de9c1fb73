import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App, MAIN_WINDOW } from './App';
import { ask_settings_early } from './dashboard/first_show';
import { read_window_identity } from './platform/bridge';
import './styles.css';

if (read_window_identity(window.location.hash)?.label === MAIN_WINDOW) ask_settings_early();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
