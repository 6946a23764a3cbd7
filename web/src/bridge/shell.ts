// The shell's window, dialog, file, path and link services, each one call over the page's socket.
import { current_window_label, facility, listen, type UnlistenFn } from './ipc';

export interface WindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  center?: boolean;
  resizable?: boolean;
}

export const windows = {
  list: () => facility<string[]>('window', 'list'),
  /** True when a browser shows the page (`corvane --headless`): no native windows or dialogs. */
  in_browser: () => facility<boolean>('window', 'in_browser'),
  /** Shows the window of the label and gives it the focus; false when there is no such window. */
  async show_and_focus(label: string): Promise<boolean> {
    const labels = await windows.list();
    if (!labels.includes(label)) return false;
    await facility('window', 'show', { label });
    await facility('window', 'set_focus', { label });
    return true;
  },
  create: (label: string, options: WindowOptions) => facility<null>('window', 'create', { label, ...options }),
  close_current: () => facility<null>('window', 'destroy', { label: current_window_label() }),
  /** Calls the handler when the user asks to close this window; the handler decides. */
  on_close_requested: (handler: () => void): Promise<UnlistenFn> => listen('close-requested', () => handler()),
};

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** One folder as the core lists it for its served picker. */
export interface FolderListing {
  path: string;
  /** Null at one of the roots. */
  parent: string | null;
  /** The user's home and the project roots. */
  roots: string[];
  /** Which of the roots is the home, when it is one (the served picker's listings name it). */
  home?: string | null;
  entries: { name: string; isDirectory: boolean }[];
}

export const dialogs = {
  open: (options: OpenDialogOptions = {}) => facility<string | string[] | null>('dialog', 'open', { ...options }),
  save: (options: SaveDialogOptions = {}) => facility<string | null>('dialog', 'save', { ...options }),
};

export interface FileStatus {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime?: number;
}

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

function decode_base64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

export const files = {
  read: async (path: string) => decode_base64(await facility<string>('fs', 'read_file', { path })),
  read_text: (path: string) => facility<string>('fs', 'read_text_file', { path }),
  write_text: (path: string, contents: string) => facility<null>('fs', 'write_text_file', { path, contents }),
  stat: (path: string) => facility<FileStatus>('fs', 'stat', { path }),
  exists: (path: string) => facility<boolean>('fs', 'exists', { path }),
  read_dir: (path: string) => facility<DirEntry[]>('fs', 'read_dir', { path }),
  mkdir: (path: string, recursive = false) => facility<null>('fs', 'mkdir', { path, recursive }),
};

export const paths = {
  app_data_dir: () => facility<string>('path', 'resolve_directory', { directory: 'appData' }),
  join: (...parts: string[]) => facility<string>('path', 'join', { paths: parts }),
};

/** Whether the page runs inside the shell (it was given a token) or in a plain browser tab. */
export function in_shell(): boolean {
  return new URLSearchParams(location.hash.slice(1)).has('token');
}

export const opener = {
  /** Opens a link in the system browser; outside the shell in a new tab. False when the tab was blocked. */
  async open_url(url: string): Promise<boolean> {
    if (in_shell()) {
      await facility('opener', 'open_url', { url });
      return true;
    }
    return window.open(url, '_blank', 'noopener') !== null;
  },
};
