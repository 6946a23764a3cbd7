// @vitest-environment jsdom
import { translator } from '../../i18n/i18n';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DialogProvider } from '../../components/dialog';
import { init_i18n } from '../../i18n/i18n';
import { ArduinoSection } from './arduino_section';
import type { ManagerTools } from './manager_tools';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../../bridge/ipc', () => ({ invoke }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
const notify = vi.fn();

function tools(): ManagerTools {
  return {
    t: translator('en-US'),
    isEnglish: true,
    notify,
    run: async (_start, work) => work(() => {}),
    blocked: false,
    blockedTitle: undefined,
    alive: () => true,
    board: 'arduino:avr:uno',
    packageId: '',
    libraries: [],
    reloadBoard: async () => [],
    arduino: [],
    reloadArduino: async () => {},
  };
}

function deferred() {
  let resolve!: (value: string) => void;
  const promise = new Promise<string>((done) => (resolve = done));
  return { promise, resolve };
}

const answer = (name: string) => JSON.stringify({ libraries: [{ name, latest: { version: '1.0.0' } }] });
const shown = () => [...host.querySelectorAll<HTMLElement>('[data-zarn-role="arduino-search-result"]')].map((row) => row.dataset.libraryName);
const status = () => host.querySelector('[data-zarn-role="library-arduino-status"]')?.textContent;

function search(query: string) {
  const input = host.querySelector<HTMLInputElement>('[data-zarn-role="library-arduino-search-input"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, query);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => host.querySelector<HTMLButtonElement>('[data-zarn-role="library-arduino-search"]')!.click());
}

beforeEach(async () => {
  localStorage.setItem('zarn.i18n.uiLocale', 'en-US');
  await init_i18n();
  invoke.mockReset();
  notify.mockReset();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root.render(
      <DialogProvider>
        <ArduinoSection tools={tools()} listMode="results" onListMode={() => {}} shown={0} onInitialSearch={() => {}} />
      </DialogProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe('Arduino library search', () => {
  it('applies only the answer of the newest search', async () => {
    const first = deferred();
    const second = deferred();
    invoke.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    search('servo');
    search('servo');
    await act(async () => second.resolve(answer('Servo')));
    await act(async () => first.resolve(answer('Stale')));
    expect(shown()).toEqual(['Servo']);
    expect(status()).toBe('Found 1 results');
  });

  it('reports the timeout text once 60 seconds passed', async () => {
    vi.useFakeTimers();
    invoke.mockReturnValue(new Promise(() => {}));
    search('DHT');
    expect(status()).toBe('Searching "DHT"…');
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(status()).toBe('Search failed: The search timed out; check the network connection and try again.');
    expect(notify).toHaveBeenCalledWith('Search failed: The search timed out; check the network connection and try again.', 'error');
  });
});
