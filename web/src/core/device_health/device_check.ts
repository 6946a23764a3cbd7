// The device check of the main window: it takes the port from the serial monitor, asks the core to
// probe the board, keeps the answer that still belongs to the selected target and port, and gives the
// port back to the monitor.
import { error_text } from '../commands/error_text';
import { t } from '../../i18n/i18n';
import type { SerialSession } from '../serial_session/serial_session';
import { failed_device_health_report, read_device_health_report, summarize_device_health } from './device_health';
import type { DeviceHealthReport, DeviceHealthRequest } from './device_health';
import { board_platform, text_of_board } from '../board_text/board_text';
import type { BoardText } from '../board_text/board_text';

export type CheckTone = 'info' | 'success' | 'error' | 'loading';

export interface DeviceCheckServices {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  session: SerialSession;
  /** The target and port the window has selected now. */
  selection(): { board: BoardText | null; port: string | null };
  building(): boolean;
  debugActive(): boolean;
  notify(text: string, tone: CheckTone): void;
  openHealthPanel(): void;
  choosePort(): void;
  /** Takes the loading notice away, when a check ends without a word of its own. */
  hideLoading(): void;
  wait(ms: number): Promise<void>;
}

export interface DeviceCheckState {
  running: boolean;
  /** The last report with its request, while it matches the selection. */
  report: DeviceHealthReport | null;
}

const k_restore_waits_ms = [0, 150, 200, 350, 500];

export class DeviceCheck {
  private state: DeviceCheckState = { running: false, report: null };
  private requestId = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly services: DeviceCheckServices) {}

  snapshot(): DeviceCheckState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get running(): boolean {
    return this.state.running;
  }

  /** A report stays shown only while the selection is the one it was made for. */
  selectionChanged(): void {
    const report = this.state.report;
    if (report && !this.matches({ requestId: report.requestId, fqbn: report.target.requestedFqbn, port: report.device.portBefore })) this.update({ report: null });
  }

  async start(): Promise<void> {
    if (this.state.running) return;
    const { services } = this;
    const refuse = (text: string) => services.notify(text, 'error');
    if (services.building()) return refuse(t('health:deviceCheck.waitUntilTheCurrentCompile'));
    if (services.debugActive()) return refuse(t('health:deviceCheck.endTheBlockDebuggingOr'));
    const { board, port } = services.selection();
    const fqbn = text_of_board(board);
    if (!port) {
      refuse(t('health:deviceCheck.chooseASerialPortTo'));
      services.choosePort();
      return;
    }
    if (board === null || board_platform(board).toLowerCase() !== 'esp32:esp32') {
      return refuse(
        t(
          'health:deviceCheck.theDeviceCheckP0Supports', { fqbn },
        ),
      );
    }

    this.requestId += 1;
    const request: DeviceHealthRequest = { requestId: this.requestId, fqbn, port };
    const session = services.session;
    const monitor = session.snapshot();
    const restore = { wanted: monitor.port !== null || monitor.reconnectArmed, port: monitor.port ?? port, baud: monitor.baud ?? monitor.selectedBaud };
    const sequence = session.next_sequence();
    session.stop_reconnect();
    this.update({ running: true });
    services.openHealthPanel();
    services.notify(t('health:deviceCheck.checkingTheDeviceTheBoard'), 'loading');

    let toast = await this.probe(request, monitor.port !== null);
    if (toast !== null && restore.wanted && this.matches(request) && session.is_current(sequence) && !(await this.reopen(restore.port, restore.baud, sequence))) {
      session.mark_closed();
      console.error('[DeviceHealth] Failed to restore serial monitor');
      toast = [t('health:deviceCheck.theCheckEndedButThe'), 'error'];
    }
    if (this.requestId === request.requestId) this.update({ running: false });
    if (toast !== null) services.notify(...toast);
    else services.hideLoading();
  }

  /** Runs the probe and keeps its report; the toast to show, or null when a newer check or selection took over. */
  private async probe(request: DeviceHealthRequest, monitorOpen: boolean): Promise<[string, CheckTone] | null> {
    const { services } = this;
    try {
      if (monitorOpen) {
        await services.invoke('close_serial_monitor');
        services.session.mark_closed();
      }
      if (!this.matches(request)) return null;
      const read = read_device_health_report(await services.invoke('inspect_device', { request }), request);
      if (!read.ok) throw new Error(read.error);
      if (!this.matches(request)) return null;
      this.update({ report: read.value });
      const summary = summarize_device_health(read.value, t);
      if (summary.status === 'healthy') return [summary.title, 'success'];
      return summary.status === 'problem' ? [t('health:deviceCheck.theDeviceCheckFoundProblems'), 'error'] : [summary.title, 'info'];
    } catch (error) {
      if (!this.matches(request)) return null;
      this.update({ report: failed_device_health_report(request, error_text(error), t) });
      return [t('health:deviceCheck.theDeviceCheckDidNot'), 'error'];
    }
  }

  private async reopen(port: string, baud: number, sequence: number): Promise<boolean> {
    for (const ms of k_restore_waits_ms) {
      await this.services.wait(ms);
      if (!this.services.session.is_current(sequence)) return false;
      try {
        await this.services.session.openMonitor(port, baud, 'restore', sequence);
        return true;
      } catch {
        // The board may still be resetting: the next wait is longer.
      }
    }
    return false;
  }

  /** Whether a request is still the latest and made for the selected target and port. */
  private matches(request: DeviceHealthRequest): boolean {
    const { board, port } = this.services.selection();
    return request.requestId === this.requestId && request.fqbn === text_of_board(board) && request.port === port;
  }

  private update(change: Partial<DeviceCheckState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
