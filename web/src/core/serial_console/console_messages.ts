// The two messages between the main window and the detached serial console window: the console's
// commands ("zarn-console-command") and the main window's state ("zarn-console-state").
import type { Translate } from '../../i18n/i18n';
import type { SerialPortEntry } from '../boards/ports';

export const k_console_command_event = 'zarn-console-command';
export const k_console_state_event = 'zarn-console-state';

export type ConsoleCommand =
  | { action: 'ready' }
  | { action: 'dock' }
  | { action: 'open' | 'close' | 'set-settings'; port?: string; baud?: number }
  | { action: 'send'; data: unknown[] };

export interface ConsoleState {
  feedbackRunId: string | null;
  compiling: boolean;
  open: boolean;
  switching: boolean;
  selectedPort: string | null;
  monitorPort: string | null;
  baud: number;
  ports: SerialPortEntry[];
  error?: string;
}

/** A command message as the detached window sent it; null for anything else. */
export function read_console_command(payload: unknown): ConsoleCommand | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const message = payload as Record<string, unknown>;
  switch (message.action) {
    case 'ready':
    case 'dock':
      return { action: message.action };
    case 'open':
    case 'close':
    case 'set-settings':
      return {
        action: message.action,
        ...(typeof message.port === 'string' && message.port !== '' ? { port: message.port } : {}),
        ...(message.baud !== undefined && message.baud !== null ? { baud: Number(message.baud) } : {}),
      };
    case 'send':
      return { action: 'send', data: Array.isArray(message.data) ? message.data : [] };
    default:
      return null;
  }
}

/** The byte values of a send command: integers 0 to 255 only. */
export function byte_values(data: readonly unknown[]): number[] {
  return data.filter((value): value is number => typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 255);
}

/** The bytes of typed hexadecimal: other characters are dropped; an odd count of digits is refused. */
export function hex_input_bytes(text: string, t: Translate): number[] {
  const digits = text.replace(/[^0-9a-fA-F]/g, '');
  if (digits.length % 2 !== 0) throw new Error(t('serial:consoleMessages.oddHex'));
  const bytes: number[] = [];
  for (let index = 0; index < digits.length; index += 2) bytes.push(Number.parseInt(digits.slice(index, index + 2), 16));
  return bytes;
}
