// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { ConnectionState } from '../../bridge/ipc';
import { set_ui_locale } from '../../i18n/i18n';
import { ConnectionBanner } from './connection_banner';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

/** A connection that starts in `first` and moves on when the test tells it. */
function connection(first: ConnectionState) {
  const handle = { tell: (_state: ConnectionState) => {} };
  const follow = (listener: (state: ConnectionState) => void) => {
    handle.tell = listener;
    listener(first);
    return () => {};
  };
  return { follow, tell: (state: ConnectionState) => handle.tell(state) };
}

describe('connection banner', () => {
  it('stays quiet while the page first connects, and shows a lost connection until it is back', async () => {
    await set_ui_locale('en-US');
    const { follow, tell } = connection('connecting');
    act(() => root.render(<ConnectionBanner follow={follow} />));
    const banner = () => host.querySelector('[data-zarn-role=connection-banner]');
    expect(banner()).toBeNull();
    act(() => tell('connected'));
    expect(banner()).toBeNull();
    act(() => tell('disconnected'));
    expect(banner()?.getAttribute('role')).toBe('alert');
    expect(banner()?.textContent).toMatch(/^Connection to the Zarn core lost; reconnecting/);
    act(() => tell('connecting'));
    expect(banner()?.getAttribute('data-connection-state')).toBe('connecting');
    act(() => tell('connected'));
    expect(banner()).toBeNull();
  });

  it.each([
    ['en-US', /^Zarn LAB is open in another tab; one tab at a time is connected\. Use that tab, or reload this one/],
    ['zh-CN', /^Zarn LAB 已在另一个标签页中打开，同一时间只连接一个标签页/],
  ] as const)('says that another tab took over, and what to do (%s)', async (locale, text) => {
    await set_ui_locale(locale);
    const { follow, tell } = connection('connected');
    act(() => root.render(<ConnectionBanner follow={follow} />));
    act(() => tell('replaced'));
    expect(host.querySelector('[data-zarn-role=connection-banner]')?.textContent).toMatch(text);
  });

  it.each([
    ['a restarted core, whose host still answers', true, /^The Zarn core was restarted: this page's old access token is no longer valid.*open the new address/],
    ['a stopped core', false, /^The Zarn core cannot be reached: it stopped or runs at another address\. Start Zarn LAB again/],
  ])('says what happened and what to do once the socket is refused, for %s', async (_name, answers, text) => {
    await set_ui_locale('en-US');
    const { follow, tell } = connection('connected');
    act(() => root.render(<ConnectionBanner follow={follow} probe={() => Promise.resolve(answers)} />));
    await act(async () => tell('refused'));
    const banner = () => host.querySelector('[data-zarn-role=connection-banner]')?.textContent;
    expect(banner()).toMatch(text);
    // The page goes on trying: what it found out stays said through each attempt, until one connects.
    act(() => tell('connecting'));
    expect(banner()).toMatch(text);
    act(() => tell('connected'));
    act(() => tell('disconnected'));
    expect(banner()).toMatch(/^Connection to the Zarn core lost; reconnecting/);
  });
});
