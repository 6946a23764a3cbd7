// Choosing files and folders: the native dialog in the desktop window, and in a browser
// (`corvane --headless`) the page's own folder browser, which reaches every folder the user can read
// and offers the home and the project roots as shortcuts. Every picker of the page goes through `file_dialogs` or `choose_project_file`.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { flushSync } from 'react-dom';

import { dialogs, windows, type FolderListing, type OpenDialogOptions, type SaveDialogOptions } from '../../bridge/shell';
import { is_of_types, offered_place, types_label, type FileType } from '../../core/file_picking/file_types';
import { project_file_in } from '../../core/project_save/saved_state';
import { pick, useBilingual } from '../../i18n/i18n';
import { Icon } from '../../components/icons';

export interface PickRequest {
  kind: 'open' | 'save' | 'folder';
  title: string;
  /** The types an opened file must have; any file without. */
  types?: readonly FileType[];
  /** When saving: the types the page names the file by, so that the core lets in the name it is saved as. */
  filters?: readonly FileType[];
  multiple?: boolean;
  /** The folder shown first; the home when missing. */
  folder?: string;
  /** The file name offered first when saving. */
  name?: string;
  /** The file a typed name stands for in a folder when saving; the name itself by default. */
  target?: (folder: string, name: string) => string | null;
}

interface Pending extends PickRequest {
  id: number;
  settle: (paths: string[] | null) => void;
}

let pending: Pending | null = null;
let last_id = 0;
const listeners = new Set<() => void>();

function show(next: Pending | null): void {
  pending = next;
  listeners.forEach((listener) => listener());
}

let browser_mode: Promise<boolean> | null = null;

/** How the core answers a browse to a path where nothing is. */
const k_missing_folder = 'no such folder: ';

/** Whether the page runs in a browser, asked once. */
export function in_browser(): Promise<boolean> {
  browser_mode ??= windows.in_browser().catch(() => false);
  return browser_mode;
}

/** The paths chosen in the page's folder browser, or null when the user cancelled. */
function choose_in_page(request: PickRequest): Promise<string[] | null> {
  // A newer request replaces the shown one, which counts as cancelled.
  pending?.settle(null);
  return new Promise((resolve) => {
    const own: Pending = {
      ...request,
      id: ++last_id,
      settle: (paths) => {
        if (pending === own) show(null);
        resolve(paths);
      },
    };
    show(own);
  });
}

function plain_name_in(folder: string, name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '' || trimmed === '.' || trimmed === '..' || /[/\\\u0000-\u001f\u007f-\u009f]/.test(trimmed)) return null;
  return `${folder.replace(/\/+$/, '')}/${trimmed}`;
}

/** The shell's open and save dialogs, answered by the page's folder browser in a browser. */
export const file_dialogs = {
  async open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
    if (!(await in_browser())) return dialogs.open(options);
    const kind = options.directory ? 'folder' : 'open';
    const title = options.title ?? (kind === 'folder' ? pick('选择文件夹', 'Choose a folder') : pick('选择文件', 'Choose a file'));
    const chosen = await choose_in_page({ kind, title, types: options.filters ?? [], multiple: options.multiple === true });
    if (!chosen) return null;
    return options.multiple ? chosen : (chosen[0] ?? null);
  },
  async save(options: SaveDialogOptions = {}): Promise<string | null> {
    if (!(await in_browser())) return dialogs.save(options);
    const chosen = await choose_in_page({
      kind: 'save',
      title: options.title ?? pick('另存为', 'Save as'),
      ...offered_place(options.defaultPath),
      ...(options.filters ? { filters: options.filters } : {}),
    });
    return chosen?.[0] ?? null;
  },
};

export interface ProjectFileRequest {
  kind: 'open' | 'save';
  title: string;
  /** The folder shown first; the home when missing. */
  folder?: string;
  /** The file name offered first when saving. */
  name?: string;
}

/** The chosen project file, or null when the user cancelled. */
export async function choose_project_file(request: ProjectFileRequest): Promise<string | null> {
  const types = [{ name: pick('Zarn 工程文件', 'Zarn project files'), extensions: ['zarn', 'dovrel'] }];
  if (await in_browser()) return (await choose_in_page({ ...request, types, target: project_file_in }))?.[0] ?? null;
  if (request.kind === 'save') {
    const offered = request.name && request.folder ? `${request.folder.replace(/\/+$/, '')}/${request.name}` : (request.name ?? request.folder);
    return dialogs.save({ title: request.title, filters: types, ...(offered ? { defaultPath: offered } : {}) });
  }
  const chosen = await dialogs.open({ title: request.title, filters: types });
  return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null;
}

function FolderBrowser({ request }: { request: Pending }) {
  const { pick } = useBilingual();
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState('');
  const [name, setName] = useState(request.name ?? '');
  const [location, setLocation] = useState('');
  const [selected, setSelected] = useState<string[]>([]);
  const types = request.types ?? [];
  const wrong_type = () => pick(`请选择这种类型的文件：${types_label(types)}`, `Choose a file of this type: ${types_label(types)}`);

  // Answers come back in any order: only the newest browse is shown (an older one arriving late would
  // take the browser back), and a location typed since it was asked stays as typed.
  const asked = useRef(0);
  const typed_after = useRef(-1);
  const go = (path?: string) => {
    const ask = ++asked.current;
    return dialogs.browse(path).then(
      (next) => {
        if (ask !== asked.current) return;
        setListing(next);
        // Put in at once: a select-all in the field must never fall between this answer and its text.
        if (typed_after.current !== ask) flushSync(() => setLocation(next.path));
        setSelected([]);
        setError('');
      },
      (reason: unknown) => {
        if (ask === asked.current) throw reason;
      },
    );
  };
  useEffect(() => {
    go(request.folder).catch((reason: unknown) => setError(String(reason)));
  }, [request]);

  // The core takes each chosen path as a dialog's answer and refuses what lies outside the listed folders.
  const finish = (paths: string[], kind: 'file' | 'folder' | 'save') => {
    Promise.all(paths.map((path) => dialogs.pick(path, kind, kind === 'save' ? request.filters : undefined)))
      .then((picked) => request.settle(picked))
      .catch((reason: unknown) => setError(String(reason)));
  };
  const open_files = (paths: string[]) => {
    if (paths.some((path) => !is_of_types(path, types))) setError(wrong_type());
    else finish(paths, 'file');
  };
  const save_target = (folder: string, typed: string) => (request.target ?? plain_name_in)(folder, typed);

  const in_folder = (entry: string) => (listing ? `${listing.path.replace(/\/+$/, '')}/${entry}` : entry);
  const target = listing && request.kind === 'save' ? save_target(listing.path, name) : null;
  const files =
    listing?.entries.filter((entry) => entry.isDirectory || (request.kind !== 'folder' && is_of_types(entry.name, types))) ?? [];
  const choose = (entry: { name: string; isDirectory: boolean }) => {
    if (entry.isDirectory) go(in_folder(entry.name)).catch((reason: unknown) => setError(String(reason)));
    else if (request.kind === 'save') setName(entry.name);
    else if (request.multiple) setSelected((now) => (now.includes(entry.name) ? now.filter((item) => item !== entry.name) : [...now, entry.name]));
    else open_files([in_folder(entry.name)]);
  };
  // A typed folder is shown; a typed file is chosen as if it had been clicked. A path where nothing
  // is (when opening) says so, and the browser stays where it was.
  const go_to_location = () => {
    const typed = location.trim();
    if (typed === '') return;
    go(typed).catch((reason: unknown) => {
      const place = offered_place(typed);
      const missing = String(reason).startsWith(k_missing_folder);
      if (request.kind === 'folder' || !place.folder || !place.name || (missing && request.kind === 'open')) setError(String(reason));
      else if (request.kind === 'open') open_files([typed]);
      else {
        const typed_target = save_target(place.folder, place.name);
        if (typed_target) finish([typed_target], 'save');
      }
    });
  };

  return (
    <div className="dialog-backdrop folder-browser-backdrop">
      <div
        className="dialog folder-browser"
        role="dialog"
        aria-modal="true"
        aria-labelledby="zarn-folder-browser-title"
        data-zarn-role="folder-browser"
        data-zarn-pick={request.kind}
        onKeyDown={(event) => {
          if (event.key === 'Escape') request.settle(null);
        }}
      >
        <h2 id="zarn-folder-browser-title">{request.title}</h2>
        <div className="folder-browser-roots">
          {listing?.roots.map((root) => (
            <button key={root} type="button" className="button" title={root} onClick={() => void go(root).catch((reason: unknown) => setError(String(reason)))}>
              {root.split('/').pop() || root}
            </button>
          ))}
        </div>
        <div className="folder-browser-path" data-zarn-role="folder-browser-path">
          <button
            type="button"
            className="button"
            disabled={!listing?.parent}
            onClick={() => listing?.parent && void go(listing.parent).catch((reason: unknown) => setError(String(reason)))}
          >
            ↑ {pick('上一级', 'Up')}
          </button>
          <span title={listing?.path}>{listing?.path}</span>
        </div>
        <label className="dialog-field">
          <span>{pick('位置', 'Location')}</span>
          <input
            data-zarn-role="folder-browser-location"
            value={location}
            // Entering the field counts as typing: an answer to a browse already asked leaves it alone.
            onFocus={() => {
              typed_after.current = asked.current;
            }}
            onChange={(event) => {
              typed_after.current = asked.current;
              setLocation(event.target.value);
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') go_to_location();
            }}
          />
        </label>
        {error && (
          <div className="dialog-message" role="alert" data-zarn-role="folder-browser-error">
            {error}
          </div>
        )}
        {types.length > 0 && request.kind !== 'folder' && <div className="folder-browser-empty">{types_label(types)}</div>}
        <ul className="folder-browser-entries">
          {files.map((entry) => (
            <li key={entry.name}>
              <button
                type="button"
                className="folder-browser-entry"
                data-zarn-entry={entry.name}
                aria-pressed={request.multiple && !entry.isDirectory ? selected.includes(entry.name) : undefined}
                onClick={() => choose(entry)}
              >
                <Icon name={entry.isDirectory ? 'folder' : 'file'} /> {entry.name}
              </button>
            </li>
          ))}
          {listing && files.length === 0 && (
            <li className="folder-browser-empty">
              {request.kind === 'folder' ? pick('没有子文件夹', 'No folders here') : pick('没有这种类型的文件', 'No files of this type here')}
            </li>
          )}
        </ul>
        {request.kind === 'save' && (
          <label className="dialog-field">
            <span>{pick('文件名', 'File name')}</span>
            <input autoFocus data-zarn-role="folder-browser-name" value={name} onChange={(event) => setName(event.target.value)} />
          </label>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={() => request.settle(null)}>
            {pick('取消', 'Cancel')}
          </button>
          {request.kind === 'save' && (
            <button type="button" className="button primary" data-zarn-role="folder-browser-save" disabled={!target} onClick={() => target && finish([target], 'save')}>
              {pick('保存', 'Save')}
            </button>
          )}
          {request.kind === 'open' && request.multiple && (
            <button
              type="button"
              className="button primary"
              data-zarn-role="folder-browser-open"
              disabled={selected.length === 0}
              onClick={() => open_files(selected.map(in_folder))}
            >
              {pick('打开', 'Open')}
            </button>
          )}
          {request.kind === 'folder' && (
            <button
              type="button"
              className="button primary"
              data-zarn-role="folder-browser-choose-folder"
              disabled={!listing}
              onClick={() => listing && finish([listing.path], 'folder')}
            >
              {pick('选择此文件夹', 'Choose this folder')}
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
