// Start of the page: theme before paint, no browser menu or reload keys, texts, then the UI.
import i18next from 'i18next';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './features/app/app';
import { HardwareProvider } from './features/boards/hardware_context';
import { page_storage } from './features/build_report/build_reports';
import { finish_report_moves } from './core/compile_doctor/stored_reports';
import { init_i18n } from './i18n/i18n';
import { apply_theme, stored_theme_mode, ThemeProvider } from './theme';
import { emit, emitTo, invoke, is_detached_console, listen, on_connection_state, type ConnectionState } from './bridge/ipc';

import './styles.css';

apply_theme(stored_theme_mode());
// A project rename a page left half done is finished before any report is read.
finish_report_moves(page_storage());

document.addEventListener('contextmenu', (event) => event.preventDefault());
document.addEventListener(
  'keydown',
  (event) => {
    const key = event.key.toLowerCase();
    if (event.key === 'F5' || ((event.ctrlKey || event.metaKey) && key === 'r')) event.preventDefault();
  },
  true,
);

// Tools and browser tests drive the page through the same calls as its screens.
Object.assign(window, { __ZARN_BRIDGE__: { invoke, listen, emit, emitTo } });

// The connection state is kept in a status line that a screen reader says in the page's language and that
// tools and tests read from its `data-zarn-connection`.
const status = document.getElementById('status');
let connection: ConnectionState = 'connecting';
const show_connection = () => {
  if (!status) return;
  status.dataset.zarnConnection = connection;
  status.textContent = i18next.t(`app.connection.${connection === 'refused' ? 'disconnected' : connection}`);
};
on_connection_state((state) => {
  connection = state;
  show_connection();
});
i18next.on('languageChanged', show_connection);

// The first render waits for the stored language's texts, so the page never draws in another.
void init_i18n().then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <ThemeProvider>
        {is_detached_console() ? (
          <App detached />
        ) : (
          <HardwareProvider>
            <App detached={false} />
          </HardwareProvider>
        )}
      </ThemeProvider>
    </StrictMode>,
  ),
);
