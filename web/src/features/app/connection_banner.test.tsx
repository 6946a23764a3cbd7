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

describe('connection banner', () => {
  it('stays quiet while the page first connects, and shows a lost connection until it is back', async () => {
    await set_ui_locale('en-US');
    let tell: (state: ConnectionState) => void = () => {};
    const follow = (listener: (state: ConnectionState) => void) => {
      tell = listener;
      listener('connecting');
      return () => {};
    };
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
});
