// The main window's serial monitor session: which port and baud rate the core has open, automatic
// reconnection after the board disappears, and the serial-settings sequence that lets every take-over
// (upload, settings change, close) discard the late answers of an older operation.
import type { TextVars } from '../../i18n/i18n';
import { refusal_of, refusal_text } from '../commands/refusals';
import { skipped_lines_text } from '../serial_console/terminal_feed';

export const k_baud_rates = [
  300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 74880, 115200, 230400, 460800, 500000, 921600, 1000000, 2000000,
] as const;
export const k_default_baud = 115200;
export const k_baud_key = 'zarn.serial.baudRate';
export const k_reconnect_attempts = 6;
export const k_settings_delay_ms = 120;


export type OpenReason = 'manual' | 'switch-port' | 'switch-baud' | 'reconnect' | 'restore';
export type CloseKind = 'main' | 'detached';
export type Tone = 'info' | 'success' | 'error';

export interface MonitorSnapshot {
  /** The port the core has open, or null. */
  port: string | null;
  baud: number | null;
  /** The baud rate chosen for the next open (stored). */
  selectedBaud: number;
  reconnectArmed: boolean;
  reconnectAttempts: number;
  /** The lost port that automatic reconnection is trying to reopen, or null. */
  retryPort: string | null;
  switching: boolean;
  /** Moves on with every take-over or settings change. */
  sequence: number;
}

/** Where the session's messages go: the terminal's own lines and the window's notices. */
export interface SessionOutput {
  /** A line of its own in the terminal. */
  line(text: string): void;
}

export interface SessionShell {
  notify(text: string, tone: Tone): void;
  /** Shows the console on its serial tab. */
  show(): void;
}

export type GuardedAction = 'open' | 'close' | 'settings' | 'send';

/** Whoever holds the port for a while (a device check, a block debug run) and must hear when it reopens. */
export interface SessionGuard {
  /** Why the console may not do this now, or null. */
  refusal(action: GuardedAction): string | null;
  /** The monitor opened again while the holder may need it. */
  opened(): void;
  /** The port was lost; true when the holder keeps its session and tells the user itself. */
  disconnected(): boolean;
  /** What to say when reconnection gave up while the holder keeps its session, or null. */
  reconnectFailed(): string | null;
}

export interface SessionServices {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Chinese or English text by the interface language. */
  t(key: string, vars?: TextVars): string;
  read_setting(key: string): string | null;
  write_setting(key: string, value: string): void;
}

/** The stored baud rate when it is one the console offers, else 115200. */
export function read_baud(stored: string | null): number {
  const value = Number(stored);
  return (k_baud_rates as readonly number[]).includes(value) ? value : k_default_baud;
}

/** The baud rate a sketch starts its serial port with ("Serial.begin(9600);"), or null. */
export function baud_in_code(code: string): number | null {
  const match = /Serial\.begin\((\d+)\);/.exec(code);
  const value = match ? Number(match[1]) : 0;
  return value > 0 && Number.isSafeInteger(value) ? value : null;
}

/** The text of one UTF-8 byte list for `send_serial_data`. */
export function utf8_bytes(text: string): number[] {
  return Array.from(new TextEncoder().encode(text));
}

// Lines written while no terminal listens wait for it, the newest kept.
const k_waiting_lines = 200;

export class SerialSession {
  private m_port: string | null = null;
  private m_baud: number | null = null;
  private m_selected_baud: number;
  private m_armed = false;
  private m_attempts = 0;
  private m_retry_port: string | null = null;
  private m_flooded = 0;
  // Settles once the monitor the core kept open for an earlier life of this page is known.
  private m_core_read: Promise<void> | null = null;
  private m_switching = false;
  private m_sequence = 0;
  private m_reconnect_timer: ReturnType<typeof setTimeout> | null = null;
  private m_settings_timer: ReturnType<typeof setTimeout> | null = null;
  private m_snapshot: MonitorSnapshot;
  private readonly m_listeners = new Set<() => void>();
  private m_output: SessionOutput | null = null;
  private m_waiting: string[] = [];
  private m_shell: SessionShell | null = null;
  private m_rescan: () => Promise<unknown> = async () => {};
  private m_guard: SessionGuard | null = null;

  constructor(private readonly m_services: SessionServices) {
    this.m_selected_baud = read_baud(m_services.read_setting(k_baud_key));
    this.m_snapshot = this.take_snapshot();
  }

  // ---- state ----

  snapshot(): MonitorSnapshot {
    return this.m_snapshot;
  }

  /** Calls the listener after every change of the snapshot; returns the function that stops it. */
  subscribe(listener: () => void): () => void {
    this.m_listeners.add(listener);
    return () => this.m_listeners.delete(listener);
  }

  get is_open(): boolean {
    return this.m_port !== null;
  }

  get sequence(): number {
    return this.m_sequence;
  }

  is_current(sequence: number): boolean {
    return sequence === this.m_sequence;
  }

  /** Lines the core dropped since the monitor opened because the page fell behind. */
  get flooded_lines(): number {
    return this.m_flooded;
  }

  /**
   * The core's "serial-flood" event: it dropped this many whole lines before the data that follows, so the
   * terminal marks the gap where it is, as it marks the lines it drops itself.
   */
  core_flooded(payload: unknown): void {
    const count = (payload as { floodedLines?: unknown } | null)?.floodedLines;
    if (typeof count !== 'number' || !Number.isSafeInteger(count) || count <= 0) return;
    this.m_flooded += count;
    this.line(skipped_lines_text(this.m_services.t, count));
  }

  /**
   * A page that starts knows nothing of a monitor the core may still have open for the page's previous
   * life (a reload): the core's monitor is read and shown as it is, open with its port and baud rate.
   * Opens wait for it. Resolves to the port taken over, or null.
   */
  take_over_core_monitor(): Promise<string | null> {
    const reading = this.m_services.invoke('serial_monitor_state').then(
      (state) => this.take_over(state),
      (error: unknown) => {
        console.error('[Serial] Failed to read the monitor state', error);
        return null;
      },
    );
    const settled = reading.then(() => {});
    this.m_core_read = settled;
    void settled.then(() => {
      if (this.m_core_read === settled) this.m_core_read = null;
    });
    return reading;
  }

  private take_over(state: unknown): string | null {
    const { port, baud, lost } = (state ?? {}) as { port?: unknown; baud?: unknown; lost?: unknown };
    if (this.is_open || typeof port !== 'string' || port === '' || typeof baud !== 'number' || !(baud > 0)) return null;
    // The chosen rate is the monitor's, so that choosing its port moves it nowhere.
    this.select_baud(baud);
    this.m_armed = true;
    if (lost === true) {
      // The port went before the reload: its reconnection goes on.
      this.scheduleReconnect(undefined, port, baud);
      return port;
    }
    this.m_port = port;
    this.m_baud = baud;
    this.changed();
    return port;
  }

  // ---- wiring ----

  /** The terminal that shows the session's lines; lines written meanwhile are handed over now. */
  attach_output(output: SessionOutput): () => void {
    this.m_output = output;
    const waiting = this.m_waiting;
    this.m_waiting = [];
    waiting.forEach((text) => output.line(text));
    return () => {
      if (this.m_output === output) this.m_output = null;
    };
  }

  attach_shell(shell: SessionShell): () => void {
    this.m_shell = shell;
    return () => {
      if (this.m_shell === shell) this.m_shell = null;
    };
  }

  attach_guard(guard: SessionGuard): () => void {
    this.m_guard = guard;
    return () => {
      if (this.m_guard === guard) this.m_guard = null;
    };
  }

  /** Fails with the holder's text when the console may not do `action` now. */
  refuse_if_held(action: GuardedAction): void {
    const refusal = this.m_guard?.refusal(action) ?? null;
    if (refusal !== null) throw new Error(refusal);
  }

  /** The port list rescan run before each reconnection attempt, and after the core forgot a lost port. */
  set_rescan(rescan: () => Promise<unknown>): void {
    this.m_rescan = rescan;
  }

  // ---- operations ----

  /** Chooses and stores the baud rate of the next open. */
  select_baud(baud: number): void {
    if (!(baud > 0) || !Number.isSafeInteger(baud)) return;
    this.m_selected_baud = baud;
    this.m_services.write_setting(k_baud_key, String(baud));
    this.changed();
  }

  /**
   * Moves the sequence on and returns it: answers of operations started under an older sequence are
   * discarded from now on.
   */
  next_sequence(): number {
    this.m_sequence += 1;
    this.changed();
    return this.m_sequence;
  }

  /** Disarms automatic reconnection and drops a pending attempt. */
  stop_reconnect(): void {
    this.m_armed = false;
    this.m_attempts = 0;
    this.m_retry_port = null;
    this.cancel_reconnect_timer();
    this.changed();
  }

  /** Forgets the open port (after the core closed it, or when a reopen failed for good). */
  mark_closed(): void {
    this.m_port = null;
    this.m_baud = null;
    this.m_switching = false;
    this.changed();
  }

  /**
   * Opens the core's monitor. With `sequence`, an answer that arrives after the sequence moved on closes
   * the port again and fails with the superseded text.
   */
  async openMonitor(port: string, baud: number, reason: OpenReason, sequence?: number, onlyIfIdle?: boolean): Promise<void> {
    return this.open(port, baud, reason, sequence, onlyIfIdle === undefined ? {} : { onlyIfIdle });
  }

  // `sameDevice`: only the device the lost monitor had is opened, anything else at the port is refused.
  private async open(
    port: string,
    baud: number,
    reason: OpenReason,
    sequence: number | undefined,
    how: { onlyIfIdle?: boolean; sameDevice?: boolean },
  ): Promise<void> {
    try {
      if (this.m_core_read) await this.m_core_read;
      await this.m_services.invoke('open_serial_monitor', { port, baud, ...how });
    } catch (error) {
      if (sequence === undefined || this.is_current(sequence)) this.mark_closed();
      throw error;
    }
    if (sequence !== undefined && !this.is_current(sequence)) {
      await this.m_services.invoke('close_serial_monitor').catch(() => {});
      throw new Error(this.m_services.t('serial:serialSession.restoreSuperseded'));
    }
    this.cancel_reconnect_timer();
    const baud_changed = this.m_baud !== null && this.m_baud !== baud;
    this.m_armed = true;
    this.m_port = port;
    this.m_baud = baud;
    this.m_attempts = 0;
    this.m_retry_port = null;
    this.m_flooded = 0;
    this.m_switching = false;
    this.changed();
    this.m_shell?.show();
    this.m_guard?.opened();
    const { t } = this.m_services;
    switch (reason) {
      // A move keeps the history: its line marks where the new port or rate starts.
      case 'switch-port':
        this.line(t('serial:serialSession.systemSerialPortSwitchedTo', { port, baud }));
        break;
      case 'switch-baud':
        if (baud_changed) this.line(t('serial:serialSession.systemBaudRateSwitchedTo', { baud }));
        else this.line(t('serial:serialSession.systemSerialPortOpenedBaud', { port, baud }));
        break;
      case 'reconnect':
        this.line(t('serial:serialSession.systemSerialPortReconnectedBaud', { port, baud }));
        this.notify(t('serial:serialSession.serialPortReconnected'), 'success');
        break;
      case 'restore':
        this.line(t('serial:serialSession.systemSerialMonitorRestoredBaud', { port, baud }));
        this.notify(t('serial:serialSession.serialMonitorRestored'), 'success');
        break;
      case 'manual':
        this.line(t('serial:serialSession.systemSerialPortOpenedBaud', { port, baud }));
        this.notify(t('serial:serialSession.serialPortOpened'), 'success');
        break;
    }
  }

  /** Closes the core's monitor and releases the port; no reconnection follows. */
  async closeMonitor(kind: CloseKind): Promise<void> {
    this.refuse_if_held('close');
    this.next_sequence();
    this.cancel_settings_timer();
    try {
      await this.m_services.invoke('close_serial_monitor');
    } finally {
      this.stop_reconnect();
      this.mark_closed();
    }
    if (kind === 'main') {
      const { t } = this.m_services;
      this.line(t('serial:serialSession.systemSerialPortClosedThe'));
      this.notify(t('serial:serialSession.serialPortClosedAndReleased'), 'success');
    }
  }

  /**
   * The toolbar's open/close switch; `code` is the displayed sketch, whose Serial.begin rate is taken.
   * Without a selected port it opens the port being retried, which the header shows.
   */
  async toggle(selected_port: string | null, code: string): Promise<void> {
    const { t } = this.m_services;
    try {
      if (this.is_open) {
        await this.closeMonitor('main');
        return;
      }
      const port = selected_port ?? this.m_retry_port;
      if (!port) throw new Error(t('serial:serialSession.chooseAPortFirst'));
      this.refuse_if_held('open');
      const detected = baud_in_code(code);
      if (detected !== null) {
        this.select_baud(detected);
        console.info(`[AutoBaud] Detected ${detected} from code`);
      }
      await this.openMonitor(port, this.m_selected_baud, 'manual');
    } catch (error) {
      const said = this.failure_text(error);
      this.notify(said, 'error');
      this.line(`${t('serial:serialSession.error')}${said}`);
    }
  }

  /**
   * The selected port or baud rate changed: shortly after, an open monitor that differs moves to them
   * (a newer change replaces a pending one).
   */
  settings_changed(port: string | null, baud: number): void {
    this.cancel_settings_timer();
    this.m_settings_timer = setTimeout(() => {
      this.m_settings_timer = null;
      if (!this.is_open || this.m_switching || port === null || (port === this.m_port && baud === this.m_baud)) return;
      const refusal = this.m_guard?.refusal('settings') ?? null;
      if (refusal !== null) return this.notify(refusal, 'error');
      void this.switch_settings(port, baud);
    }, k_settings_delay_ms);
  }

  /**
   * Moves the monitor to another port or baud rate: the open port is closed and the new one opened, its
   * line naming what changed (nothing open: an open). A failure leaves the monitor closed; a newer
   * operation makes this one give up quietly.
   */
  async switch_to(port: string, baud: number): Promise<void> {
    const reason: OpenReason = this.m_port === null ? 'manual' : this.m_port !== port ? 'switch-port' : 'switch-baud';
    const sequence = this.next_sequence();
    this.m_switching = true;
    this.changed();
    try {
      if (this.is_open) await this.m_services.invoke('close_serial_monitor');
      await this.openMonitor(port, baud, reason, sequence);
    } catch (error) {
      if (!this.is_current(sequence)) return;
      this.mark_closed();
      throw error;
    }
  }

  /** The core lost the port: say so and start reconnecting to it. */
  disconnected(said: string): void {
    const { t } = this.m_services;
    const reason = refusal_text(said, t);
    const port = this.m_port;
    const baud = this.m_baud;
    this.line(t('serial:serialSession.systemSerialPortDisconnected', { reason }));
    this.mark_closed();
    if (this.m_guard?.disconnected()) this.m_armed = true;
    else this.notify(t('serial:serialSession.serialPortDisconnected'), 'error');
    this.scheduleReconnect(reason, port ?? undefined, baud ?? undefined);
  }

  /** Plans the next reconnection attempt; after the last one reconnection stops. */
  scheduleReconnect(reason?: string, port?: string, baud?: number): void {
    const target = port ?? this.m_port;
    const rate = baud ?? this.m_baud ?? this.m_selected_baud;
    if (!this.m_armed || !target || this.m_reconnect_timer !== null) return;
    const { t } = this.m_services;
    const attempt = this.m_attempts + 1;
    if (attempt > k_reconnect_attempts) {
      this.stop_reconnect();
      // The lost session the core keeps for the attempts goes too, so that a reload starts none.
      void this.m_services.invoke('close_serial_monitor').catch(() => {});
      this.line(t('serial:serialSession.systemAutomaticReconnectionStoppedCheck'));
      this.notify(this.m_guard?.reconnectFailed() ?? t('serial:serialSession.serialReconnectionFailedCheckThe'), 'error');
      return;
    }
    this.m_attempts = attempt;
    this.m_retry_port = target;
    this.changed();
    const delay = Math.min(1000 * attempt, 5000);
    this.line(
      t(
        'serial:serialSession.systemSerialPortLostReconnecting', { value: delay / 1000, attempt, reconnect_attempts: k_reconnect_attempts },
      ),
    );
    if (reason) this.line(t('serial:serialSession.systemReason', { reason }));
    const sequence = this.m_sequence;
    this.m_reconnect_timer = setTimeout(() => {
      this.m_reconnect_timer = null;
      if (!this.is_current(sequence) || !this.m_armed) return;
      void this.reconnect(target, rate, attempt, sequence);
    }, delay);
  }

  /** Writes bytes to the open port; fails with the core's text. */
  async send_bytes(data: number[]): Promise<void> {
    await this.m_services.invoke('send_serial_data', { data });
  }

  /** Sends typed text plus the line ending as UTF-8; blank input sends nothing. */
  async send_text(input: string, line_ending: string): Promise<boolean> {
    if (input.trim() === '') return false;
    const refusal = this.m_guard?.refusal('send') ?? null;
    if (refusal !== null) {
      this.notify(refusal, 'error');
      return false;
    }
    try {
      await this.send_bytes(utf8_bytes(input + line_ending));
      return true;
    } catch (error) {
      this.line(`${this.m_services.t('serial:serialSession.errorSendFailed')}${this.failure_text(error)}`);
      return false;
    }
  }

  // ---- inside ----

  private async reconnect(port: string, baud: number, attempt: number, sequence: number): Promise<void> {
    await this.m_rescan().catch(() => {});
    if (!this.is_current(sequence) || !this.m_armed) return;
    try {
      await this.open(port, baud, 'reconnect', sequence, { sameDevice: true });
    } catch (error) {
      if (!this.is_current(sequence)) return;
      const { t } = this.m_services;
      const said = this.failure_text(error);
      this.line(t('serial:serialSession.systemReconnectionAttemptFailed', { attempt, said }));
      // A terminal that went never comes back: no attempt could reopen it (the core ended the lost session
      // with its answer, and forgot the port), and the port list and its choice drop it at once.
      if (refusal_of(error)?.kind === 'monitorTerminalGone') {
        this.stop_reconnect();
        this.notify(said, 'error');
        await this.m_rescan().catch(() => {});
        return;
      }
      this.scheduleReconnect(undefined, port, baud);
    }
  }

  private async switch_settings(port: string, baud: number): Promise<void> {
    try {
      await this.switch_to(port, baud);
    } catch (error) {
      console.error('[Serial] Switching port or baud rate failed', error);
      this.notify(this.m_services.t('serial:serialSession.switchingTheSerialPortOr'), 'error');
    }
  }

  /** A line of the console's own in the terminal (kept until a terminal listens). */
  line(text: string): void {
    if (this.m_output) {
      this.m_output.line(text);
      return;
    }
    this.m_waiting.push(text);
    if (this.m_waiting.length > k_waiting_lines) this.m_waiting.shift();
  }

  // A core's refusal in the interface language.
  private failure_text(error: unknown): string {
    return refusal_text(error, this.m_services.t);
  }

  private notify(text: string, tone: Tone): void {
    this.m_shell?.notify(text, tone);
  }

  private cancel_reconnect_timer(): void {
    if (this.m_reconnect_timer !== null) clearTimeout(this.m_reconnect_timer);
    this.m_reconnect_timer = null;
  }

  private cancel_settings_timer(): void {
    if (this.m_settings_timer !== null) clearTimeout(this.m_settings_timer);
    this.m_settings_timer = null;
  }

  private take_snapshot(): MonitorSnapshot {
    return {
      port: this.m_port,
      baud: this.m_baud,
      selectedBaud: this.m_selected_baud,
      reconnectArmed: this.m_armed,
      reconnectAttempts: this.m_attempts,
      retryPort: this.m_retry_port,
      switching: this.m_switching,
      sequence: this.m_sequence,
    };
  }

  private changed(): void {
    const next = this.take_snapshot();
    const previous = this.m_snapshot;
    if ((Object.keys(next) as (keyof MonitorSnapshot)[]).every((key) => next[key] === previous[key])) return;
    this.m_snapshot = next;
    this.m_listeners.forEach((listener) => listener());
  }
}
