// One window's socket to the core: numbered calls answered by id, events fanned out to listeners.
// The socket is opened again after it drops (the shell restarts the page's socket on reload).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export type Facility = 'window' | 'dialog' | 'fs' | 'path' | 'opener' | 'event';

export interface EventMessage<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: EventMessage<T>) => void;

/** The part of a WebSocket the connection uses, so tests can hand in their own. */
export interface SocketLike {
  send(data: string): void;
  close(): void;
  onopen: (() => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  onmessage: ((message: { data: unknown }) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;
/** The close code the core ends a window socket with when a newer one of the same window replaced it. */
export const k_replaced_socket_close_code = 4000;

/**
 * 'refused': several sockets in a row closed without ever opening. The core is gone, or was restarted and
 * would not hand this page its new token, so waiting will not bring it back.
 * 'replaced': another tab of this window took the core over. One tab is connected at a time: this one
 * opens no socket again (each would evict the other in turn) and refuses its calls.
 */
export type ConnectionState = 'connecting' | 'connected' | 'disconnected' | 'refused' | 'replaced';

/** The rejection of a call made in a tab another tab of its window replaced. */
export const k_replaced_call_text = 'this tab was replaced by another tab of the app';

/** Sockets in a row that close unopened before the connection counts as refused. */
export const k_refused_after_attempts = 3;
/**
 * How long a socket may take to open before it counts as one that closed unopened: a program that took
 * the port of a core that moved (restarted at another port) may take the connection and never answer.
 */
export const k_open_timeout_ms = 5000;

interface Pending {
  sent: boolean;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export interface ConnectionOptions {
  url: string;
  open: SocketFactory;
  /**
   * Asked after a socket closed without opening: the address to try instead (a restarted core handed over
   * its new token), or null to try the same one again.
   */
  renew?: () => Promise<string | null>;
  reconnectDelayMs?: number;
  schedule?: (callback: () => void, delayMs: number) => void;
  /** Runs the check that gives up on a socket that does not open; a timer unless a test hands in its own. */
  watchOpen?: (callback: () => void, delayMs: number) => void;
}

/** Builds the socket address of a window: `/ipc?window=<label>&token=<token>` on the page's host. */
export function socket_url(host: string, label: string, token: string): string {
  return `ws://${host}/ipc?window=${encodeURIComponent(label)}&token=${encodeURIComponent(token)}`;
}

export class Connection {
  private m_url: string;
  private m_socket: SocketLike | null = null;
  // A renewal is under way: no socket opens until its answer says where.
  private m_renewing = false;
  private m_open = false;
  private m_unopened = 0;
  private m_replaced = false;
  private m_next_id = 1;
  private readonly m_pending = new Map<number, Pending>();
  private readonly m_queue: { id: number; text: string }[] = [];
  private readonly m_listeners = new Map<string, Set<EventHandler>>();
  private readonly m_state_listeners = new Set<(state: ConnectionState) => void>();

  constructor(private readonly m_options: ConnectionOptions) {
    this.m_url = m_options.url;
  }

  /** Sends a named command; resolves with its result, rejects with its error value. */
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call({ cmd, args }) as Promise<T>;
  }

  /** Calls one of the shell's own facilities. */
  facility<T = unknown>(facility: Facility, op: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call({ facility, op, args }) as Promise<T>;
  }

  /** Adds a local listener for an event; returns the function that removes it. */
  add_listener(event: string, handler: EventHandler): () => void {
    let handlers = this.m_listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      this.m_listeners.set(event, handlers);
    }
    handlers.add(handler);
    return () => {
      handlers.delete(handler);
    };
  }

  on_state(listener: (state: ConnectionState) => void): () => void {
    this.m_state_listeners.add(listener);
    listener(this.m_replaced ? 'replaced' : this.m_open ? 'connected' : this.m_socket ? 'connecting' : 'disconnected');
    return () => {
      this.m_state_listeners.delete(listener);
    };
  }

  connect(): void {
    if (this.m_socket || this.m_renewing || this.m_replaced) return;
    const socket = this.m_options.open(this.m_url);
    this.m_socket = socket;
    this.set_state('connecting');
    socket.onopen = () => {
      this.m_open = true;
      this.m_unopened = 0;
      this.set_state('connected');
      for (const { id, text } of this.m_queue.splice(0)) this.send(socket, id, text);
    };
    socket.onmessage = (message) => this.receive(message.data);
    socket.onclose = (event) => this.dropped(socket, event.code);
    const watch = this.m_options.watchOpen ?? ((callback, delay) => setTimeout(callback, delay));
    watch(() => {
      if (this.m_socket !== socket || this.m_open) return;
      socket.onclose = null;
      socket.close();
      this.dropped(socket, 1006);
    }, k_open_timeout_ms);
  }

  private call(message: Record<string, unknown>): Promise<unknown> {
    const id = this.m_next_id++;
    const text = JSON.stringify({ id, ...message });
    return new Promise((resolve, reject) => {
      if (this.m_replaced) return reject(k_replaced_call_text);
      this.m_pending.set(id, { sent: false, resolve, reject });
      if (this.m_open && this.m_socket) {
        this.send(this.m_socket, id, text);
      } else {
        this.m_queue.push({ id, text });
        this.connect();
      }
    });
  }

  private send(socket: SocketLike, id: number, text: string): void {
    const pending = this.m_pending.get(id);
    if (!pending) return;
    pending.sent = true;
    socket.send(text);
  }

  private receive(data: unknown): void {
    let message: unknown;
    try {
      message = JSON.parse(String(data));
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    const record = message as Record<string, unknown>;
    if (typeof record.event === 'string') {
      const event: EventMessage = { event: record.event, payload: record.payload ?? null };
      for (const handler of [...(this.m_listeners.get(record.event) ?? [])]) handler(event);
      return;
    }
    // Answers for ids this page never sent, or already settled, are not ours.
    const pending = typeof record.id === 'number' ? this.m_pending.get(record.id) : undefined;
    if (!pending) return;
    this.m_pending.delete(record.id as number);
    if (record.ok === true) pending.resolve(record.result ?? null);
    else pending.reject(record.error ?? null);
  }

  private dropped(socket: SocketLike, code: number): void {
    if (this.m_socket !== socket) return;
    const opened = this.m_open;
    if (!opened) this.m_unopened += 1;
    this.m_socket = null;
    this.m_open = false;
    // Calls in flight on a dropped socket are never answered; queued ones wait for the next socket.
    for (const [id, pending] of this.m_pending) {
      if (!pending.sent) continue;
      this.m_pending.delete(id);
      pending.reject('connection to the core lost');
    }
    // A newer socket of this window took over; reconnecting would evict it in turn.
    if (code === k_replaced_socket_close_code) {
      this.m_replaced = true;
      for (const [id, pending] of this.m_pending) {
        this.m_pending.delete(id);
        pending.reject(k_replaced_call_text);
      }
      this.m_queue.length = 0;
      return this.set_state('replaced');
    }
    this.set_state(this.m_unopened >= k_refused_after_attempts ? 'refused' : 'disconnected');
    const schedule = this.m_options.schedule ?? ((callback, delay) => setTimeout(callback, delay));
    const reconnect = () => schedule(() => this.connect(), this.m_options.reconnectDelayMs ?? 500);
    const renew = this.m_options.renew;
    if (opened || !renew) return reconnect();
    this.m_renewing = true;
    const renewed = (url: string | null) => {
      this.m_renewing = false;
      if (url !== null) {
        this.m_url = url;
        this.m_unopened = 0;
      }
      reconnect();
    };
    renew().then(renewed, () => renewed(null));
  }

  private set_state(state: ConnectionState): void {
    for (const listener of [...this.m_state_listeners]) listener(state);
  }
}
