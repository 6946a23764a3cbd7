import { describe, expect, it } from 'vitest';
import { Connection, k_replaced_call_text, k_replaced_socket_close_code, socket_url, type SocketLike } from './connection';

class FakeSocket implements SocketLike {
  sent: Record<string, unknown>[] = [];
  onopen: (() => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;
  onmessage: ((message: { data: unknown }) => void) | null = null;
  send(data: string): void {
    this.sent.push(JSON.parse(data));
  }
  close(code = 1006): void {
    this.onclose?.({ code });
  }
  reply(message: unknown): void {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

function harness(renew?: () => Promise<string | null>) {
  const sockets: FakeSocket[] = [];
  const urls: string[] = [];
  const scheduled: (() => void)[] = [];
  // The checks that give up on a socket that does not open, run when a test says the time passed.
  const watched: (() => void)[] = [];
  const connection = new Connection({
    url: 'ws://127.0.0.1:1/ipc?window=main&token=t',
    renew,
    open: (url) => {
      urls.push(url);
      const socket = new FakeSocket();
      sockets.push(socket);
      return socket;
    },
    schedule: (callback) => scheduled.push(callback),
    watchOpen: (callback) => watched.push(callback),
  });
  return { connection, sockets, urls, scheduled, watched };
}

describe('Connection', () => {
  it('builds the window socket address with the label and token escaped', () => {
    expect(socket_url('127.0.0.1:5', 'zarn-console-window', 'a&b')).toBe(
      'ws://127.0.0.1:5/ipc?window=zarn-console-window&token=a%26b',
    );
  });

  it('queues calls until the socket opens and matches answers in any order', async () => {
    const { connection, sockets } = harness();
    const first = connection.invoke('greet', { name: 'Ada' });
    const second = connection.facility('path', 'join', { paths: ['a', 'b'] });
    expect(sockets).toHaveLength(1);
    expect(sockets[0].sent).toEqual([]);
    sockets[0].onopen?.();
    expect(sockets[0].sent).toEqual([
      { id: 1, cmd: 'greet', args: { name: 'Ada' } },
      { id: 2, facility: 'path', op: 'join', args: { paths: ['a', 'b'] } },
    ]);
    sockets[0].reply({ id: 2, ok: true, result: 'a/b' });
    sockets[0].reply({ id: 1, ok: false, error: 'Command greet failed' });
    await expect(second).resolves.toBe('a/b');
    await expect(first).rejects.toBe('Command greet failed');
  });

  it('ignores foreign, late and malformed replies', async () => {
    const { connection, sockets } = harness();
    const call = connection.invoke('greet', {});
    sockets[0].onopen?.();
    sockets[0].reply({ id: 99, ok: true, result: 'foreign' });
    sockets[0].onmessage?.({ data: 'not json' });
    sockets[0].reply({ id: 1, ok: true, result: 'mine' });
    sockets[0].reply({ id: 1, ok: false, error: 'late duplicate' });
    await expect(call).resolves.toBe('mine');
  });

  it('delivers events to their listeners until removed', () => {
    const { connection, sockets } = harness();
    connection.connect();
    sockets[0].onopen?.();
    const seen: unknown[] = [];
    const stop = connection.add_listener('build-log', (event) => seen.push(event.payload));
    sockets[0].reply({ event: 'build-log', payload: { line: 'a' } });
    sockets[0].reply({ event: 'other', payload: 1 });
    stop();
    sockets[0].reply({ event: 'build-log', payload: { line: 'b' } });
    expect(seen).toEqual([{ line: 'a' }]);
  });

  it('fails calls in flight when the socket drops, reconnects and sends new calls on the new socket', async () => {
    const { connection, sockets, scheduled } = harness();
    const states: string[] = [];
    connection.on_state((state) => states.push(state));
    const lost = connection.invoke('greet', {});
    sockets[0].onopen?.();
    sockets[0].close();
    await expect(lost).rejects.toBe('connection to the core lost');
    expect(scheduled).toHaveLength(1);
    scheduled[0]();
    const again = connection.invoke('greet', {});
    sockets[1].onopen?.();
    expect(sockets[1].sent).toEqual([{ id: 2, cmd: 'greet', args: {} }]);
    sockets[1].reply({ id: 2, ok: true, result: 'hi' });
    await expect(again).resolves.toBe('hi');
    expect(states).toEqual(['disconnected', 'connecting', 'connected', 'disconnected', 'connecting', 'connected']);
  });

  // An attempt fails by closing unopened, or by never opening: a program that took the port and never answers.
  it.each([
    ['closing unopened', (socket: FakeSocket) => socket.close(), (_watched: (() => void)[]) => {}],
    ['never opening', (_socket: FakeSocket) => {}, (watched: (() => void)[]) => watched.at(-1)?.()],
  ])('counts as refused once sockets keep %s, and recovers when one opens', (_name, close, give_up) => {
    const { connection, sockets, scheduled, watched } = harness();
    const states: string[] = [];
    connection.on_state((state) => states.push(state));
    connection.connect();
    sockets[0].onopen?.();
    sockets[0].close();
    for (let attempt = 1; attempt <= 3; attempt += 1) {
      scheduled.shift()?.();
      close(sockets[attempt]);
      give_up(watched);
    }
    expect(states).toEqual(['disconnected', 'connecting', 'connected', 'disconnected', 'connecting', 'disconnected', 'connecting', 'disconnected', 'connecting', 'refused']);
    // A check of a socket that opened, or was given up on already, does nothing.
    watched.slice(0, 2).forEach((check) => check());
    expect(scheduled).toHaveLength(1);
    // It keeps trying: a core that comes back on the same token is taken again.
    scheduled.shift()?.();
    sockets[4].onopen?.();
    expect(states.at(-1)).toBe('connected');
  });

  it('stays closed when a newer socket of its window replaced it', async () => {
    const { connection, sockets, scheduled } = harness();
    const lost = connection.invoke('greet', {});
    sockets[0].onopen?.();
    sockets[0].close(k_replaced_socket_close_code);
    await expect(lost).rejects.toBe('connection to the core lost');
    expect(scheduled).toHaveLength(0);
    // A later call of the replaced tab opens no socket, which would evict the newer tab in turn.
    const states: string[] = [];
    connection.on_state((state) => states.push(state));
    await expect(connection.invoke('list_ports', {})).rejects.toBe(k_replaced_call_text);
    expect(sockets).toHaveLength(1);
    expect(states).toEqual(['replaced']);
  });

  it('asks for a new address only after a socket closed unopened, and opens no socket until it has the answer', async () => {
    const asked: ((url: string | null) => void)[] = [];
    const { connection, sockets, urls, scheduled } = harness(() => new Promise((answer) => asked.push(answer)));
    const lost = connection.invoke('greet', {});
    sockets[0].onopen?.();
    sockets[0].close();
    await expect(lost).rejects.toBe('connection to the core lost');
    expect(asked).toHaveLength(0);
    scheduled.shift()?.();
    sockets[1].close();
    expect(asked).toHaveLength(1);
    // A call meanwhile waits for the renewed address instead of trying the refused one again.
    const waiting = connection.invoke('greet', {});
    expect(sockets).toHaveLength(2);
    asked[0]('ws://127.0.0.1:1/ipc?window=main&token=handed');
    await Promise.resolve();
    scheduled.shift()?.();
    expect(urls.at(-1)).toBe('ws://127.0.0.1:1/ipc?window=main&token=handed');
    sockets[2].onopen?.();
    expect(sockets[2].sent).toEqual([{ id: 2, cmd: 'greet', args: {} }]);
    sockets[2].reply({ id: 2, ok: true, result: 'hi' });
    await expect(waiting).resolves.toBe('hi');
  });
});
