// The page's one connection to the core and the command and event clients over it.
import { Connection, socket_url, type ConnectionState, type EventHandler, type Facility, type SocketLike } from './connection';

export type { EventHandler, EventMessage, ConnectionState } from './connection';

export type UnlistenFn = () => void;

export const k_main_window = 'main';
export const k_console_window = 'zarn-console-window';

/** True when this page is the detached serial console (`index.html?console=detached`). */
export function is_detached_console(search: string = location.search): boolean {
  return new URLSearchParams(search).get('console') === 'detached';
}

/** The window label this page speaks for. */
export function current_window_label(): string {
  return is_detached_console() ? k_console_window : k_main_window;
}

function token_of_page(): string {
  return new URLSearchParams(location.hash.slice(1)).get('token') ?? '';
}

// Set once: the page keeps one socket for its whole life and the connection reopens it.
let page_connection: Connection | null = null;

function connection(): Connection {
  if (!page_connection) {
    page_connection = new Connection({
      url: socket_url(location.host, current_window_label(), token_of_page()),
      open: (url) => new WebSocket(url) as unknown as SocketLike,
    });
    page_connection.connect();
  }
  return page_connection;
}

/** Runs a named command of the core; rejects with the command's error value. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return connection().invoke<T>(cmd, args);
}

/** Runs an operation of one of the shell's facilities. */
export function facility<T = unknown>(name: Facility, op: string, args: Record<string, unknown> = {}): Promise<T> {
  return connection().facility<T>(name, op, args);
}

/** Listens for an event; resolves with the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>, target?: string): Promise<UnlistenFn> {
  // Every event reaches every window and the page keeps its own listener table: the handler is in it
  // before the core is asked, so an event sent right after this call (by a command invoked next) is not
  // lost while the answer travels.
  const stop = connection().add_listener(event, handler as EventHandler);
  try {
    await facility('event', 'listen', target === undefined ? { event } : { event, target });
  } catch (error) {
    stop();
    throw error;
  }
  return stop;
}

/** Listens for the next delivery of an event only. */
export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => {};
  unlisten = await listen<T>(event, (message) => {
    unlisten();
    handler(message);
  });
  return unlisten;
}

/** Sends an event to every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await facility('event', 'emit', { event, payload: payload ?? null });
}

/** Sends an event to one window. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await facility('event', 'emit_to', { target, event, payload: payload ?? null });
}

export interface SubscribeOptions<T> {
  /** Starts the subscription; `listen` unless a test hands in its own. */
  start?: (event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;
  /** What the console says when the subscription cannot start. */
  failure?: string;
}

/**
 * Subscribes for as long as a screen lives: the returned function ends the subscription, also when
 * it is called before `listen` has resolved. A failed listen is logged and otherwise ignored.
 */
export function subscribe<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  { start = listen, failure = `listen ${event} failed:` }: SubscribeOptions<T> = {},
): () => void {
  let alive = true;
  let unlisten: UnlistenFn | null = null;
  start(event, (message) => {
    if (alive) handler(message);
  }).then(
    (stop) => {
      if (alive) unlisten = stop;
      else stop();
    },
    (error: unknown) => console.error(failure, error),
  );
  return () => {
    alive = false;
    unlisten?.();
  };
}

/** Follows the state of the page's connection. */
export function on_connection_state(listener: (state: ConnectionState) => void): () => void {
  return connection().on_state(listener);
}
