// Choosing files and folders: the native dialog in the desktop window, and in a browser
// (`corvane --headless`) the picker the core serves on a site of its own, which the page frames but cannot
// read or drive: it reaches every folder the user can read and offers the home and the project roots as
// shortcuts. Every picker of the page goes through `file_dialogs` or `choose_project_file`.
import { useTranslation } from 'react-i18next';
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { flushSync } from 'react-dom';

import { listen } from '../../bridge/ipc';
import { dialogs, windows, type FolderListing, type OpenDialogOptions, type SaveDialogOptions } from '../../bridge/shell';
import { is_of_types, offered_place, types_label, type FileType } from '../../core/file_picking/file_types';
import { t, is_english, type Translate } from '../../i18n/i18n';
import { refusal_text } from '../../core/commands/refusals';
import { Icon } from '../../components/icons';
import { k_dialog_first_focus, k_dialog_primary } from '../../components/dialog_focus';
import { DialogFrame } from '../../components/dialog_frame';

/** What the picker shows: the request of the page's open or save dialog, as the core hands it on. */
export interface PickRequest {
  kind: 'open' | 'save' | 'folder';
  title?: string;
  /** The types an opened file must have; any file without. */
  filters?: readonly FileType[];
  multiple?: boolean;
  /** The folder shown first, and when saving the file name offered first. */
  defaultPath?: string;
  /** Where the last pick of the same kind and file types was made, from the core. */
  lastFolder?: string;
}

/** Where the picker lists folders and hands the choice: the core, with the pick's secret. */
export interface PickSource {
  browse: (path?: string) => Promise<FolderListing>;
  choose: (paths: string[]) => Promise<void>;
  cancel: () => void;
}

/** The event the core sends a window with the address of the picker it serves for the window's dialog. */
const k_picker_event = 'dialog-picker';

let shown: string | null = null;
const listeners = new Set<() => void>();
// The control that asked for the pick: it has the focus back once the pick is answered. A click need not
// focus what it activates (a button in a dialog leaves the focus on the dialog), so the control a click
// activated in the task that asks is taken before the focus.
let opener: HTMLElement | null = null;
let clicked: HTMLElement | null = null;
const k_controls = 'button, a[href], [role="button"], [role="menuitem"], input, summary';

function note_click(event: MouseEvent): void {
  clicked = event.target instanceof Element ? event.target.closest<HTMLElement>(k_controls) : null;
  setTimeout(() => {
    clicked = null;
  });
}

function show(url: string | null): void {
  shown = url;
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

/** A dialog's answer; in a browser the core's picker is framed meanwhile, and the frame goes with the answer. */
async function answered<T>(ask: () => Promise<T>): Promise<T> {
  const focused = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  opener = clicked ?? focused;
  try {
    return await ask();
  } finally {
    show(null);
  }
}

function plain_name_in(folder: string, name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '' || trimmed === '.' || trimmed === '..' || /[/\\\u0000-\u001f\u007f-\u009f]/.test(trimmed)) return null;
  return `${folder.replace(/\/+$/, '')}/${trimmed}`;
}

/** The shell's open and save dialogs: the system's own in the desktop window, the core's picker in a browser. */
export const file_dialogs = {
  open: (options: OpenDialogOptions = {}): Promise<string | string[] | null> => answered(() => dialogs.open(options)),
  save: (options: SaveDialogOptions = {}): Promise<string | null> => answered(() => dialogs.save(options)),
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
  const types = [{ name: t('common:folderBrowser.zarnProjectFiles'), extensions: ['zarn', 'dovrel'] }];
  if (request.kind === 'save') {
    const offered = request.name && request.folder ? `${request.folder.replace(/\/+$/, '')}/${request.name}` : (request.name ?? request.folder);
    return file_dialogs.save({ title: request.title, filters: types, ...(offered ? { defaultPath: offered } : {}) });
  }
  const chosen = await file_dialogs.open({ title: request.title, filters: types, ...(request.folder ? { defaultPath: request.folder } : {}) });
  return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null;
}

/** A shortcut's name: the home, or a project folder (numbered when there are several). */
function place_label(root: string, listing: FolderListing, t: Translate): string {
  if (root === listing.home) return t('common:folderBrowser.home');
  const projects = listing.roots.filter((other) => other !== listing.home);
  return projects.length > 1
    ? t('common:folderBrowser.projectFolderNumbered', { number: projects.indexOf(root) + 1 })
    : t('common:folderBrowser.projectFolder');
}

/** The picker's folder browser; the core's served picker document shows it, with the core as its source. */
/** The roots to go to, and the folder shown with the way up from it. */
function PlaceBar({ listing, onGo }: { listing: FolderListing | null; onGo: (path: string) => void }) {
  const { t } = useTranslation();
  return (
    <>
      <div className="folder-browser-roots">
        {listing?.roots.map((root) => (
          <button key={root} type="button" className="button" title={root} onClick={() => onGo(root)}>
            {place_label(root, listing, t)}
          </button>
        ))}
      </div>
      <div className="folder-browser-path" data-zarn-role="folder-browser-path">
        <button
          type="button"
          className="button"
          disabled={!listing?.parent}
          onClick={() => listing?.parent && onGo(listing.parent)}
        >
          ↑ {t('common:folderBrowser.up')}
        </button>
        <span title={listing?.path}>{listing?.path}</span>
      </div>
    </>
  );
}

type Entry = FolderListing['entries'][number];

/** The folder's entries the pick may use: a click selects, Enter and a double click open. */
function EntryList({
  files,
  listed,
  kind,
  selected,
  onSelect,
  onOpen,
}: {
  files: Entry[];
  /** A listing arrived: an empty one says so. */
  listed: boolean;
  kind: PickRequest['kind'];
  selected: string[];
  onSelect: (entry: Entry) => void;
  onOpen: (entry: Entry) => void;
}) {
  const { t } = useTranslation();
  return (
    <ul className="folder-browser-entries">
      {files.map((entry) => (
        <li key={entry.name}>
          <button
            type="button"
            className="folder-browser-entry"
            data-zarn-entry={entry.name}
            aria-pressed={kind === 'open' && !entry.isDirectory ? selected.includes(entry.name) : undefined}
            onClick={() => onSelect(entry)}
            onDoubleClick={() => !entry.isDirectory && onOpen(entry)}
            // Enter opens, where a button's own Enter would only click (select).
            onKeyDown={(event) => {
              if (event.key !== 'Enter' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
              event.preventDefault();
              onOpen(entry);
            }}
          >
            <Icon name={entry.isDirectory ? 'folder' : 'file'} /> {entry.name}
          </button>
        </li>
      ))}
      {listed && files.length === 0 && (
        <li className="folder-browser-empty">
          {kind === 'folder' ? t('common:folderBrowser.noFoldersHere') : t('common:folderBrowser.noFilesOfThisType')}
        </li>
      )}
    </ul>
  );
}

/** Cancel, and the pick's own action: save, open or choose this folder. */
function PickActions({
  kind,
  canSave,
  canOpen,
  canChoose,
  onCancel,
  onSave,
  onOpen,
  onChoose,
}: {
  kind: PickRequest['kind'];
  canSave: boolean;
  canOpen: boolean;
  canChoose: boolean;
  onCancel: () => void;
  onSave: () => void;
  onOpen: () => void;
  onChoose: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="dialog-actions">
      <button type="button" className="button" onClick={onCancel}>
        {t('common:folderBrowser.cancel')}
      </button>
      {kind === 'save' && (
        <button type="button" className="button primary" {...k_dialog_primary} data-zarn-role="folder-browser-save" disabled={!canSave} onClick={onSave}>
          {t('common:folderBrowser.save')}
        </button>
      )}
      {kind === 'open' && (
        <button
          type="button"
          className="button primary"
          {...k_dialog_primary}
          data-zarn-role="folder-browser-open"
          disabled={!canOpen}
          onClick={onOpen}
        >
          {t('common:folderBrowser.open')}
        </button>
      )}
      {kind === 'folder' && (
        <button
          type="button"
          className="button primary"
          {...k_dialog_primary}
          data-zarn-role="folder-browser-choose-folder"
          disabled={!canChoose}
          onClick={onChoose}
        >
          {t('common:folderBrowser.chooseThisFolder')}
        </button>
      )}
    </div>
  );
}

export function FolderBrowser({ request, source }: { request: PickRequest; source: PickSource }) {
  const { t } = useTranslation();
  const offered = offered_place(request.defaultPath);
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [error, setError] = useState('');
  const [name, setName] = useState(offered.name ?? '');
  const [location, setLocation] = useState('');
  const [selected, setSelected] = useState<string[]>([]);
  const types = request.filters ?? [];
  const title = request.title ?? (request.kind === 'folder' ? t('common:folderBrowser.chooseAFolder') : request.kind === 'save' ? t('common:folderBrowser.saveAs') : t('common:folderBrowser.chooseAFile'));

  // Answers come back in any order: only the newest browse is shown (an older one arriving late would
  // take the browser back), and a location typed since it was asked stays as typed.
  const asked = useRef(0);
  const typed_after = useRef(-1);
  const go = (path?: string) => {
    const ask = ++asked.current;
    return source.browse(path).then(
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
  // Asked before the browser is drawn: an answer to it must never replace a place the user went to first.
  useLayoutEffect(() => {
    // The offered place is a folder (its name is then no file name), or a file in one; without a folder
    // offered, the picker starts where the last pick of its kind was made.
    const shown_first =
      offered.folder === undefined && request.lastFolder !== undefined
        ? go(request.lastFolder).catch(() => go())
        : go(request.defaultPath)
            .then(() => setName((now) => (now === offered.name ? '' : now)))
            .catch(() => go(offered.folder));
    shown_first.catch((reason: unknown) => setError(refusal_text(reason, t)));
  }, [request]);

  // The core takes the chosen paths as the dialog's answer and refuses what may not be picked.
  const finish = (paths: string[]) => {
    source.choose(paths).catch((reason: unknown) => setError(refusal_text(reason, t)));
  };
  const open_files = (paths: string[]) => {
    if (paths.some((path) => !is_of_types(path, types))) setError(t('common:folderBrowser.chooseAFileOfThis', { typesLabel: types_label(types) }));
    else finish(paths);
  };

  const in_folder = (entry: string) => (listing ? `${listing.path.replace(/\/+$/, '')}/${entry}` : entry);
  const target = listing && request.kind === 'save' ? plain_name_in(listing.path, name) : null;
  const files =
    listing?.entries.filter((entry) => entry.isDirectory || (request.kind !== 'folder' && is_of_types(entry.name, types))) ?? [];
  // As in a file chooser: a click selects a file (toggles it among several), Enter and a double click open
  // it, or save over it; a folder is entered.
  const enter = (entry: { name: string }) => go(in_folder(entry.name)).catch((reason: unknown) => setError(refusal_text(reason, t)));
  const select = (entry: { name: string; isDirectory: boolean }) => {
    if (entry.isDirectory) void enter(entry);
    else if (request.kind === 'save') setName(entry.name);
    else if (request.multiple) setSelected((now) => (now.includes(entry.name) ? now.filter((item) => item !== entry.name) : [...now, entry.name]));
    else setSelected([entry.name]);
  };
  const open_entry = (entry: { name: string; isDirectory: boolean }) => {
    if (entry.isDirectory) void enter(entry);
    else if (request.kind === 'save') finish([in_folder(entry.name)]);
    else if (request.multiple && selected.includes(entry.name)) open_files(selected.map(in_folder));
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
      if (request.kind === 'folder' || !place.folder || !place.name || (missing && request.kind === 'open')) setError(refusal_text(reason, t));
      else if (request.kind === 'open') open_files([typed]);
      else {
        const typed_target = plain_name_in(place.folder, place.name);
        if (typed_target) finish([typed_target]);
      }
    });
  };

  return (
    <div className="dialog-backdrop folder-browser-backdrop">
      <DialogFrame
        className="dialog folder-browser"
        role="dialog"
        aria-modal="true"
        aria-labelledby="zarn-folder-browser-title"
        data-zarn-role="folder-browser"
        data-zarn-pick={request.kind}
        cancel={() => source.cancel()}
      >
        <h2 id="zarn-folder-browser-title">{title}</h2>
        <PlaceBar listing={listing} onGo={(path) => void go(path).catch((reason: unknown) => setError(refusal_text(reason, t)))} />
        <label className="dialog-field">
          <span>{t('common:folderBrowser.location')}</span>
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
            // Enter here goes to the typed place, never to the dialog's primary action.
            onKeyDown={(event) => {
              if (event.key !== 'Enter') return;
              event.preventDefault();
              go_to_location();
            }}
          />
        </label>
        {error && (
          <div className="dialog-message" role="alert" data-zarn-role="folder-browser-error">
            {error}
          </div>
        )}
        {types.length > 0 && request.kind !== 'folder' && <div className="folder-browser-empty">{types_label(types)}</div>}
        <EntryList files={files} listed={listing !== null} kind={request.kind} selected={selected} onSelect={select} onOpen={open_entry} />
        {request.kind === 'save' && (
          <label className="dialog-field">
            <span>{t('common:folderBrowser.fileName')}</span>
            <input {...k_dialog_first_focus} data-zarn-role="folder-browser-name" value={name} onChange={(event) => setName(event.target.value)} />
          </label>
        )}
        <PickActions
          kind={request.kind}
          canSave={target !== null}
          canOpen={selected.length > 0}
          canChoose={listing !== null}
          onCancel={() => source.cancel()}
          onSave={() => target && finish([target])}
          onOpen={() => open_files(selected.map(in_folder))}
          onChoose={() => listing && finish([listing.path])}
        />
      </DialogFrame>
    </div>
  );
}

/**
 * Frames the core's picker while a dialog of the page waits for it; mounted once by the app. The frame
 * is a dialog of the page: it takes the focus (the picker then puts it on its first field) and gives it
 * back to the opener once the pick is answered.
 */
export function FolderBrowserHost() {
  const { i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const url = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => shown,
  );
  useEffect(() => {
    const unlisten = listen<{ url?: unknown }>(k_picker_event, (event) => {
      if (typeof event.payload?.url === 'string') show(event.payload.url);
    });
    document.addEventListener('click', note_click, true);
    return () => {
      document.removeEventListener('click', note_click, true);
      void unlisten.then((stop) => stop());
    };
  }, []);
  if (!url) return null;
  const framed = new URL(url);
  framed.searchParams.set('lang', isEnglish ? 'en-US' : 'zh-CN');
  framed.searchParams.set('theme', document.documentElement.dataset.theme ?? 'light');
  return <PickerFrame src={framed.href} />;
}

/**
 * Gives the focus back to the control that asked for a pick. The action the pick starts may disable it
 * while it runs (an import of the picked files), which drops its focus: enabled again it takes the focus
 * back, unless the focus went to another control meanwhile (the page leaves it on the body or on the
 * dialog around the control).
 */
function return_focus(control: HTMLElement): void {
  if (!control.isConnected) return;
  control.focus();
  const watch = new MutationObserver(() => {
    const at = document.activeElement;
    if (!control.isConnected || !(at === null || at === document.body || at.contains(control))) watch.disconnect();
    else if (!control.matches(':disabled')) {
      watch.disconnect();
      control.focus();
    }
  });
  watch.observe(control, { attributes: true, attributeFilter: ['disabled'] });
}

function PickerFrame({ src }: { src: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  // Only the picker can cancel its pick: Escape that reaches the page hands the focus back to it. Once the
  // pick is answered the control that asked for it has the focus back.
  const asker = opener;
  return (
    <DialogFrame cancel={() => frame.current?.focus()} {...(asker ? { returnTo: () => return_focus(asker) } : {})}>
      <iframe ref={frame} {...k_dialog_first_focus} className="folder-browser-frame" data-zarn-role="folder-browser-frame" title="Zarn" src={src} />
    </DialogFrame>
  );
}
