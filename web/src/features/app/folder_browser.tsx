// Choosing a project file to open or a file to save as: the native dialog in the desktop window, and
// in a browser (`corvane --headless`) the page's own folder browser over the folders the core lists
// (the home and the project roots).
import { useEffect, useState, useSyncExternalStore } from 'react';

import { dialogs, windows, type FolderListing } from '../../bridge/shell';
import { is_project_document, project_file_in } from '../../core/project_save/saved_state';
import { pick, useBilingual } from '../../i18n/i18n';
import { Icon } from '../../components/icons';

export interface ProjectFileRequest {
  kind: 'open' | 'save';
  title: string;
  /** The folder shown first; the home when missing. */
  folder?: string;
  /** The file name offered first when saving. */
  name?: string;
}

interface Pending extends ProjectFileRequest {
  id: number;
  settle: (path: string | null) => void;
}

let pending: Pending | null = null;
let last_id = 0;
const listeners = new Set<() => void>();

function show(next: Pending | null): void {
  pending = next;
  listeners.forEach((listener) => listener());
}

let browser_mode: Promise<boolean> | null = null;

/** Whether the page runs in a browser, asked once. */
export function in_browser(): Promise<boolean> {
  browser_mode ??= windows.in_browser().catch(() => false);
  return browser_mode;
}

/** The chosen project file, or null when the user cancelled. */
export async function choose_project_file(request: ProjectFileRequest): Promise<string | null> {
  if (await in_browser()) {
    // A newer request replaces the shown one, which counts as cancelled.
    pending?.settle(null);
    return new Promise((resolve) => {
      const own: Pending = {
        ...request,
        id: ++last_id,
        settle: (path) => {
          if (pending === own) show(null);
          resolve(path);
        },
      };
      show(own);
    });
  }
  const filters = [{ name: pick('Zarn 工程文件', 'Zarn project files'), extensions: ['zarn', 'dovrel'] }];
  if (request.kind === 'save') {
    const offered = request.name && request.folder ? `${request.folder.replace(/\/+$/, '')}/${request.name}` : (request.name ?? request.folder);
    return dialogs.save({ title: request.title, filters, ...(offered ? { defaultPath: offered } : {}) });
  }
  const chosen = await dialogs.open({ title: request.title, filters });
  return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null;
}

function FolderBrowser({ request }: { request: Pending }) {
  const { pick } = useBilingual();
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState('');
  const [name, setName] = useState(request.name ?? '');

  const go = (path?: string) => {
    dialogs
      .browse(path)
      .then((next) => {
        setListing(next);
        setError('');
      })
      .catch((reason: unknown) => setError(String(reason)));
  };
  useEffect(() => go(request.folder), [request]);

  const target = listing && request.kind === 'save' ? project_file_in(listing.path, name) : null;
  const files = listing?.entries.filter((entry) => entry.isDirectory || is_project_document(entry.name)) ?? [];
  const choose = (entry: { name: string; isDirectory: boolean }) => {
    if (!listing) return;
    const path = `${listing.path.replace(/\/+$/, '')}/${entry.name}`;
    if (entry.isDirectory) go(path);
    else if (request.kind === 'open') request.settle(path);
    else setName(entry.name);
  };

  return (
    <div className="dialog-backdrop folder-browser-backdrop">
      <div
        className="dialog folder-browser"
        role="dialog"
        aria-modal="true"
        aria-labelledby="zarn-folder-browser-title"
        data-zarn-role="folder-browser"
        onKeyDown={(event) => {
          if (event.key === 'Escape') request.settle(null);
        }}
      >
        <h2 id="zarn-folder-browser-title">{request.title}</h2>
        <div className="folder-browser-roots">
          {listing?.roots.map((root) => (
            <button key={root} type="button" className="button" title={root} onClick={() => go(root)}>
              {root.split('/').pop() || root}
            </button>
          ))}
        </div>
        <div className="folder-browser-path" data-zarn-role="folder-browser-path">
          <button type="button" className="button" disabled={!listing?.parent} onClick={() => listing?.parent && go(listing.parent)}>
            ↑ {pick('上一级', 'Up')}
          </button>
          <span title={listing?.path}>{listing?.path}</span>
        </div>
        {error && <div className="dialog-message" role="alert">{error}</div>}
        <ul className="folder-browser-entries">
          {files.map((entry) => (
            <li key={entry.name}>
              <button type="button" className="folder-browser-entry" data-zarn-entry={entry.name} onClick={() => choose(entry)}>
                <Icon name={entry.isDirectory ? 'folder' : 'file'} /> {entry.name}
              </button>
            </li>
          ))}
          {listing && files.length === 0 && <li className="folder-browser-empty">{pick('没有工程文件', 'No project files here')}</li>}
        </ul>
        {request.kind === 'save' && (
          <label className="dialog-field">
            <span>{pick('文件名', 'File name')}</span>
            <input autoFocus value={name} onChange={(event) => setName(event.target.value)} />
          </label>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={() => request.settle(null)}>
            {pick('取消', 'Cancel')}
          </button>
          {request.kind === 'save' && (
            <button type="button" className="button primary" disabled={!target} onClick={() => target && request.settle(target)}>
              {pick('保存', 'Save')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

/** Shows the folder browser while a choice is pending; mounted once by the app. */
export function FolderBrowserHost() {
  const request = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => pending,
  );
  return request ? <FolderBrowser key={request.id} request={request} /> : null;
}
