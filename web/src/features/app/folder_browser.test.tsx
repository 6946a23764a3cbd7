// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FolderListing } from '../../bridge/shell';
import { set_ui_locale } from '../../i18n/i18n';
import { FolderBrowser, type PickSource } from './folder_browser';

vi.mock('../../bridge/ipc', () => ({ listen: () => Promise.resolve(() => undefined) }));
vi.mock('../../bridge/shell', () => ({ windows: {}, dialogs: {} }));

// Each browse waits until the test answers it, so answers can come back in any order.
const browses: { path?: string; answer: (listing: FolderListing) => void }[] = [];
const source: PickSource = {
  browse: (path?: string) => new Promise<FolderListing>((answer) => browses.push({ path, answer })),
  choose: () => Promise.resolve(),
  cancel: () => undefined,
};

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;

beforeEach(async () => {
  await set_ui_locale('en-US');
  browses.length = 0;
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const listing = (path: string): FolderListing => ({ path, parent: '/', roots: [], entries: [] });
const location = () => host.querySelector<HTMLInputElement>('[data-zarn-role=folder-browser-location]')!;
const shown = () => host.querySelector('[data-zarn-role=folder-browser-path] span')?.textContent;

function type_location(text: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(location(), text);
  location().dispatchEvent(new Event('input', { bubbles: true }));
}

async function open_save_browser(): Promise<void> {
  act(() => root.render(<FolderBrowser request={{ kind: 'save', defaultPath: '/home/user' }} source={source} />));
  await vi.waitFor(() => expect(browses.map((browse) => browse.path)).toEqual(['/home/user']));
}

describe('folder browser', () => {
  // The browser takes typing as soon as it is drawn: a first browse asked only after that (an effect run
  // after the paint) would take a location typed meanwhile away from the user.
  it('asks for the first folder before it can take any input', async () => {
    let asked_when_drawn: (string | undefined)[] | null = null;
    const watch = new MutationObserver(() => {
      if (asked_when_drawn === null && location()) asked_when_drawn = browses.map((browse) => browse.path);
    });
    watch.observe(host, { childList: true, subtree: true });
    // Drawn as the page draws it, outside act, so that nothing runs the effects early.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    root.render(<FolderBrowser request={{ kind: 'open', defaultPath: '/home/user' }} source={source} />);
    await vi.waitFor(() => expect(asked_when_drawn).not.toBeNull());
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    watch.disconnect();
    expect(asked_when_drawn).toEqual(['/home/user']);
  });

  it('keeps the folder the user went to when the first folder is listed only afterwards', async () => {
    await open_save_browser();
    act(() => type_location('/data/exports'));
    act(() => location().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(browses.map((browse) => browse.path)).toEqual(['/home/user', '/data/exports']);
    await act(async () => browses[1].answer(listing('/data/exports')));
    await act(async () => browses[0].answer(listing('/home/user')));
    expect(shown()).toBe('/data/exports');
    expect(location().value).toBe('/data/exports');
  });

  it('keeps a location typed before the first folder is listed', async () => {
    await open_save_browser();
    act(() => type_location('/data/exports'));
    await act(async () => browses[0].answer(listing('/home/user')));
    expect(shown()).toBe('/home/user');
    expect(location().value).toBe('/data/exports');
  });

  it('offers the name of a file in the offered place, and none for a folder', async () => {
    const name = () => host.querySelector<HTMLInputElement>('[data-zarn-role=folder-browser-name]')!.value;
    act(() => root.render(<FolderBrowser key="folder" request={{ kind: 'save', defaultPath: '/home/user' }} source={source} />));
    await vi.waitFor(() => expect(browses.length).toBe(1));
    await act(async () => browses[0].answer(listing('/home/user')));
    expect(name()).toBe('');
    browses.length = 0;
    act(() => root.render(<FolderBrowser key="file" request={{ kind: 'save', defaultPath: '/home/user/plot.csv' }} source={source} />));
    await vi.waitFor(() => expect(browses.map((browse) => browse.path)).toEqual(['/home/user/plot.csv']));
    // No folder there: the browser shows the folder it is in.
    await act(async () => void browses[0].answer(Promise.reject('not a folder: /home/user/plot.csv') as never));
    expect(name()).toBe('plot.csv');
  });

  // As a file chooser: a click selects, Enter and a double click open, in a pick of one file and of many
  // alike, and a save takes the file Enter or a double click names.
  it.each([
    ['one file', { kind: 'open' as const }, ['/boards/b.zip']],
    // The one opened is among those selected: the selection is opened.
    ['several files', { kind: 'open' as const, multiple: true }, ['/boards/a.zip', '/boards/b.zip']],
    ['a place to save', { kind: 'save' as const }, ['/boards/b.zip']],
  ])('opens %s by Enter and by a double click, and only selects by a click', async (_name, request, opened) => {
    for (const how of ['Enter', 'double click']) {
      const chosen: string[][] = [];
      browses.length = 0;
      const picks: PickSource = {
        ...source,
        choose: (paths) => {
          chosen.push(paths);
          return Promise.resolve();
        },
      };
      act(() => root.render(<FolderBrowser key={how} request={{ ...request, filters: [{ name: 'ZIP', extensions: ['zip'] }] }} source={picks} />));
      await vi.waitFor(() => expect(browses.length).toBe(1));
      const files = ['a.zip', 'b.zip'].map((name) => ({ name, isDirectory: false }));
      await act(async () => browses[0].answer({ path: '/boards', parent: '/', roots: [], entries: files }));
      const entry = (name: string) => host.querySelector<HTMLButtonElement>(`[data-zarn-entry="${name}"]`)!;
      act(() => entry('a.zip').click());
      act(() => entry('b.zip').click());
      expect(chosen, `${how}: a click opens nothing`).toEqual([]);
      if (request.kind === 'open') expect(entry('b.zip').getAttribute('aria-pressed')).toBe('true');
      if (how === 'Enter') act(() => void entry('b.zip').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
      else act(() => void entry('b.zip').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
      expect(chosen, how).toEqual([opened]);
    }
  });

  // Without a place of the page's own, the picker starts where the last pick of its kind was made, and
  // names its shortcuts by what they are.
  it('starts in the folder of the last pick of its kind and names the home and the project folders', async () => {
    await set_ui_locale('zh-CN');
    const rows: [Parameters<typeof FolderBrowser>[0]['request'], string | undefined][] = [
      [{ kind: 'open', lastFolder: '/home/user/boards' }, '/home/user/boards'],
      [{ kind: 'save', defaultPath: 'log.csv', lastFolder: '/home/user/logs' }, '/home/user/logs'],
      [{ kind: 'open', defaultPath: '/data', lastFolder: '/home/user/boards' }, '/data'],
      [{ kind: 'open' }, undefined],
    ];
    for (const [index, [request, first]] of rows.entries()) {
      browses.length = 0;
      act(() => root.render(<FolderBrowser key={index} request={request} source={source} />));
      await vi.waitFor(() => expect(browses.length).toBe(1));
      expect(browses[0].path, JSON.stringify(request)).toBe(first);
    }
    const places = (roots: string[]) => ({ path: '/home/user', parent: '/home', home: '/home/user', roots, entries: [] });
    const labels = () => [...host.querySelectorAll('.folder-browser-roots button')].map((button) => button.textContent);
    await act(async () => browses[0].answer(places(['/home/user', '/home/user/projects'])));
    expect(labels()).toEqual(['主目录', '工程文件夹']);
    act(() => location().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await act(async () => browses.at(-1)!.answer(places(['/home/user', '/srv/a', '/srv/b'])));
    expect(labels()).toEqual(['主目录', '工程文件夹 1', '工程文件夹 2']);
  });
});
