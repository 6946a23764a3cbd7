// The core's refusals and states a user reads. Each is the core's exact text, which stands for its kind
// (the core says it in one language, or in its own words); the page says it in its own language from the
// dictionaries ("common:refusals.<kind>"), with the parts the text names. Every core text the page shows
// goes through `refusal_text`, so a word the core adds needs its row here and nowhere else.
import type { Translate } from '../../i18n/i18n';
import { error_text } from './error_text';

const k_refusals: ReadonlyArray<{ kind: string; pattern: RegExp }> = [
  // The port rules every route takes: what the path is instead of a port.
  { kind: 'portNotSerial', pattern: /^(?<port>\S+) is not a serial port$/ },
  { kind: 'portTerminalInUse', pattern: /^(?<port>\S+) is a terminal in use by a program$/ },
  { kind: 'portTerminalNotAdded', pattern: /^(?<port>\S+) is a pseudo-terminal not yet added in the port menu$/ },
  { kind: 'noPort', pattern: /^No serial port at (?<port>.+)$/ },
  // The monitor's opens.
  { kind: 'monitorOtherDevice', pattern: /^串口上已是另一台设备，不是断开的开发板，未自动打开，也未向它发送任何数据：(?<port>.+)$/ },
  { kind: 'monitorTerminalGone', pattern: /^断开的是一个伪终端：它不会再回来，它的编号可能已交给另一个程序；未重新打开，也未向它发送任何数据，并已从串口菜单移除：(?<port>.+)$/ },
  { kind: 'portOpenFailed', pattern: /^Failed to open serial port (?<port>\S+)$/ },
  { kind: 'monitorNotIdle', pattern: /^串口会话已断开或其他设备正在使用，未切换设备$/ },
  { kind: 'monitorBusy', pattern: /^串口监视器未打开：真机体检、上传或另一串口监视器操作正在进行$/ },
  // An upload that could not take the port.
  { kind: 'uploadPortBusy', pattern: /^上传未开始：串口监视器、真机体检或另一项上传正在使用串口，请稍后重试$/ },
  // The served picker's answers to a place that cannot be shown or picked.
  { kind: 'pickNoSuchFolder', pattern: /^no such folder: (?<path>.+)$/ },
  { kind: 'pickNotAFolder', pattern: /^not a folder: (?<path>.+)$/ },
  { kind: 'pickNotAFile', pattern: /^not a file: (?<path>.+)$/ },
  // An index's archive whose declared size is none: refused before it is asked for.
  { kind: 'archiveSizeRefused', pattern: /^(?<item>.+) is refused: the declared size (?<size>.+) is not a positive whole number$/ },
  // The monitor's port lost while it was read, and the lock every serial operation takes.
  { kind: 'deviceDisconnected', pattern: /^device disconnected$/ },
  { kind: 'serialOperationBusy', pattern: /^另一项串口操作正在进行，请等待其结束后重试$/ },
  { kind: 'restoreSerialBusy', pattern: /^恢复固件未开始：另一项串口操作正在进行，请等待其结束后重试$/ },
  // What the system says a listed port is.
  { kind: 'usbSerial', pattern: /^USB Serial \(VID:(?<vid>[0-9a-f]{4}) PID:(?<pid>[0-9a-f]{4})\)$/ },
  { kind: 'pciSerial', pattern: /^PCI Serial$/ },
  { kind: 'bluetoothSerial', pattern: /^Bluetooth Serial$/ },
  { kind: 'unknownSerial', pattern: /^Unknown Serial$/ },
  // A tool of the upload that ended with a failure status ("Some(1)" is its exit code 1).
  { kind: 'uploadToolFailed', pattern: /^\[ERROR\] Upload process failed \((?<tool>[^,]+), status Some\((?<code>-?\d+)\)\)\.$/ },
];

export interface Refusal {
  kind: string;
  /** The parts the text names (the port, the tool). */
  values: Record<string, string>;
}

/** The kind of a core refusal and its parts, or null for any other text. */
export function refusal_of(error: unknown): Refusal | null {
  const text = error_text(error).trim();
  for (const { kind, pattern } of k_refusals) {
    const found = pattern.exec(text);
    if (found) return { kind, values: { ...found.groups } };
  }
  return null;
}

/** A core refusal in the page's language; any other failure as its own text. */
export function refusal_text(error: unknown, t: Translate): string {
  const refusal = refusal_of(error);
  return refusal ? t(`common:refusals.${refusal.kind}`, refusal.values) : error_text(error);
}
