// The page's one connection to the core and the command and event clients over it.
import { path_refusal_in_language } from '../core/commands/error_text';
import { t } from '../i18n/i18n';
import { Connection, k_open_timeout_ms, socket_url, type ConnectionState, type EventHandler, type Facility, type SocketLike } from './connection';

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

function token_in_address(): string {
  return new URLSearchParams(location.hash.slice(1)).get('token') ?? '';
}

// The token a restarted core handed this tab, with the one its address carries: it stays the tab's
// token across a reload, never in an address, and gives way once the address brings another.
const k_handed_token_key = 'zarn.handedToken';

interface HandedToken {
  given: string;
  current: string;
}

function stored_handed_token(): HandedToken | null {
  try {
    const record = JSON.parse(sessionStorage.getItem(k_handed_token_key) ?? 'null') as Partial<HandedToken> | null;
    return typeof record?.given === 'string' && typeof record.current === 'string' ? (record as HandedToken) : null;
  } catch {
    return null;
  }
}

function token_of_page(): string {
  const given = token_in_address();
  const handed = stored_handed_token();
  return handed?.given === given ? handed.current : given;
}

let page_token: string | null = null;

/** The token this page speaks with: the one in its address, or the one a restarted core handed it. */
function current_token(): string {
  page_token ??= token_of_page();
  return page_token;
}

/** What a core answered a token handover: its token, a refusal, or nothing (it could not be reached). */
type Handover = { token: string } | 'refused' | null;

/**
 * Trades `token` for the token of the core that now serves `origin`, which gives it only to a tab of the
 * program that served this port before it, once.
 */
async function request_handover(origin: string, token: string): Promise<Handover> {
  try {
    const answer = await fetch(`${origin}/handover`, {
      method: 'POST',
      cache: 'no-store',
      headers: { 'X-Zarn-Previous-Token': token },
      signal: AbortSignal.timeout(k_open_timeout_ms),
    });
    if (answer.status === 403) return 'refused';
    if (!answer.ok) return null;
    const body = (await answer.json()) as { token?: unknown };
    return typeof body.token === 'string' && /^[0-9a-f]{32}$/.test(body.token) ? { token: body.token } : null;
  } catch {
    return null;
  }
}

// Once a core refused this page's token, no later one takes it either: each takes only its predecessor's.
let handover_refused = false;

async function traded_token(): Promise<string | null> {
  if (handover_refused) return null;
  const handover = await request_handover(location.origin, current_token());
  if (handover === 'refused') handover_refused = true;
  return handover === null || handover === 'refused' ? null : handover.token;
}

// The main page shares its token with the detached console it opened.
const k_shared_token = '__ZARN_PAGE_TOKEN__';

// A restarted core hands its token over once, so only the main page trades; the detached console takes
// the main page's token once that differs from its own.
function opener_token(): string | null {
  try {
    const token = (window.opener as Record<string, unknown> | null)?.[k_shared_token];
    const current = typeof token === 'function' ? (token as () => unknown)() : null;
    return typeof current === 'string' && current !== current_token() ? current : null;
  } catch {
    return null;
  }
}

async function renew_token(): Promise<string | null> {
  const handed = is_detached_console() ? opener_token() : await traded_token();
  if (handed === null) return null;
  page_token = handed;
  try {
    sessionStorage.setItem(k_handed_token_key, JSON.stringify({ given: token_in_address(), current: handed }));
  } catch {
    // Without session storage the token lasts as long as the page.
  }
  return socket_url(location.host, current_window_label(), handed);
}

// Set once: the page keeps one socket for its whole life and the connection reopens it.
let page_connection: Connection | null = null;

function connection(): Connection {
  if (!page_connection) {
    if (!is_detached_console()) Object.assign(window, { [k_shared_token]: current_token });
    page_connection = new Connection({
      url: socket_url(location.host, current_window_label(), current_token()),
      open: (url) => new WebSocket(url) as unknown as SocketLike,
      renew: renew_token,
    });
    page_connection.connect();
  }
  return page_connection;
}

// A path the core or the shell refused is said in the interface language wherever the page shows it.
function said_in_language(error: unknown): never {
  throw path_refusal_in_language(error, t);
}

/** Runs a named command of the core; rejects with the command's error value. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return connection().invoke<T>(cmd, args).catch(said_in_language);
}

/** Runs an operation of one of the shell's facilities. */
export function facility<T = unknown>(name: Facility, op: string, args: Record<string, unknown> = {}): Promise<T> {
  return connection().facility<T>(name, op, args).catch(said_in_language);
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
