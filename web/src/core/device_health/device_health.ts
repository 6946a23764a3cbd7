import { t, type Translate } from '../../i18n/i18n';
// The device check's answer as the window accepts it: read leniently (camelCase or snake_case keys,
// trimmed and bounded texts), checked strictly against its request, with full MAC addresses kept out
// of every text it shows; and the summary the health panel draws from it.


export interface DeviceHealthRequest {
  requestId: number;
  fqbn: string;
  port: string;
}

export type DeviceHealthOutcome = 'complete' | 'partial' | 'failed' | 'unsupported';
export type CheckState = 'pass' | 'warning' | 'error' | 'unknown';
export type CheckAction = 'rescan_ports' | 'show_boot_help' | 'open_board_config';
export type IdentitySource = 'chip-mac' | 'usb-serial' | 'session-port';

export interface DeviceHealthCheck {
  id: string;
  state: CheckState;
  certainty: 'certain' | 'hint';
  title: string;
  evidence: string | null;
  action: CheckAction | null;
}

export interface DeviceHealthReport {
  schemaVersion: 1;
  requestId: number;
  outcome: DeviceHealthOutcome;
  observedAt: string;
  durationMs: number;
  target: {
    requestedFqbn: string;
    resolvedFqbn: string;
    buildMcu: string | null;
    configuredFlashBytes: number | null;
    partitionScheme: string | null;
    psramMode: string | null;
  };
  device: {
    deviceId: string | null;
    identitySource: IdentitySource;
    chip: string | null;
    revision: string | null;
    mac: string | null;
    macSuffix: string | null;
    portBefore: string;
    portAfter: string | null;
    usb: { vid: number; pid: number; serialId: string | null } | null;
  };
  memory: { flashBytes: number | null; psramBytes: number | null };
  checks: DeviceHealthCheck[];
}

export const k_hidden_mac = '[已隐藏完整 MAC]';

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

type Fields = Record<string, unknown>;

function snake(key: string): string {
  return key.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}

function field(object: Fields, key: string): unknown {
  return key in object ? object[key] : object[snake(key)];
}

function is_object(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A trimmed text of at most `limit` characters (longer ones end in "..."); empty ones are null. */
function text(value: unknown, limit: number): string | null {
  if (typeof value !== 'string') return null;
  const characters = Array.from(value.trim());
  if (characters.length === 0) return null;
  return characters.length > limit ? `${characters.slice(0, limit - 3).join('')}...` : characters.join('');
}

function positive_integer(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : null;
}

function one_of<T extends string>(value: unknown, allowed: readonly T[]): T | null {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : null;
}

/** Replaces every full MAC address in a text shown to the user. */
export function hide_full_mac(shown: string): string {
  return shown
    .replace(/\b(?:base\s*)?mac(?:\s*address)?\s*[:=]\s*[0-9a-f]{12}\b/gi, `MAC: ${k_hidden_mac}`)
    .replace(/\b[0-9a-f]{2}([:-])(?:[0-9a-f]{2}\1){4}[0-9a-f]{2}\b/gi, k_hidden_mac)
    .replace(/\b[0-9a-f]{4}\.[0-9a-f]{4}\.[0-9a-f]{4}\b/gi, k_hidden_mac);
}

function read_check(raw: unknown, position: number): DeviceHealthCheck | null {
  if (!is_object(raw)) return null;
  const title = text(field(raw, 'title'), 240);
  const stateText = field(raw, 'state');
  const state = one_of(stateText === 'ok' ? 'pass' : stateText === 'warn' ? 'warning' : stateText, ['pass', 'warning', 'error', 'unknown'] as const);
  if (title === null || state === null) return null;
  const evidence = text(field(raw, 'evidence'), 500);
  return {
    id: text(field(raw, 'id'), 100) ?? `check-${position}`,
    state,
    certainty: one_of(field(raw, 'certainty'), ['certain', 'hint'] as const) ?? (state === 'unknown' ? 'hint' : 'certain'),
    title: hide_full_mac(title),
    evidence: evidence === null ? null : hide_full_mac(evidence),
    action: one_of(field(raw, 'action'), ['rescan_ports', 'show_boot_help', 'open_board_config'] as const),
  };
}

function read_mac(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const digits = value.trim().replace(/[:.-]/g, '');
  if (!/^[0-9a-f]{12}$/i.test(digits)) return null;
  return digits.toUpperCase().match(/../g)!.join(':');
}

/** Reads the core's answer (a JSON text or an object) to `request`. */
export function read_device_health_report(answer: unknown, request: DeviceHealthRequest): Checked<DeviceHealthReport> {
  const unrecognised = { ok: false, error: t('health:deviceHealth.unrecognisedAnswer') } as const;
  let raw = answer;
  if (typeof raw === 'string') {
    try {
      raw = JSON.parse(raw);
    } catch {
      return unrecognised;
    }
  }
  if (!is_object(raw) || field(raw, 'schemaVersion') !== 1) return unrecognised;
  const requestId = field(raw, 'requestId');
  if (typeof requestId !== 'number' || !Number.isSafeInteger(requestId)) return unrecognised;
  if (requestId !== request.requestId) return { ok: false, error: t('health:deviceHealth.answerMismatch') };
  const target = field(raw, 'target');
  const device = field(raw, 'device');
  const memory = field(raw, 'memory');
  const rawChecks = field(raw, 'checks');
  if (!is_object(target) || !is_object(device) || !Array.isArray(rawChecks)) return unrecognised;
  const requestedFqbn = text(field(target, 'requestedFqbn'), 500);
  const portBefore = text(field(device, 'portBefore'), 160);
  if (requestedFqbn === null || requestedFqbn !== request.fqbn || portBefore === null || portBefore !== request.port) return unrecognised;
  const checks = rawChecks.map(read_check).filter((check): check is DeviceHealthCheck => check !== null);
  if (checks.length === 0) return unrecognised;
  const observedText = text(field(raw, 'observedAt'), 80);
  const duration = field(raw, 'durationMs');
  const usb = field(device, 'usb');
  const vid = is_object(usb) ? positive_integer(field(usb, 'vid')) : null;
  const pid = is_object(usb) ? positive_integer(field(usb, 'pid')) : null;
  const deviceId = text(field(device, 'deviceId'), 64);
  const suffix = text(field(device, 'macSuffix'), 6);
  return {
    ok: true,
    value: {
      schemaVersion: 1,
      requestId,
      outcome:
        one_of(field(raw, 'outcome'), ['complete', 'partial', 'failed', 'unsupported'] as const) ??
        (checks.some((check) => check.state === 'error') ? 'failed' : 'partial'),
      observedAt: observedText !== null && !Number.isNaN(Date.parse(observedText)) ? observedText : new Date().toISOString(),
      durationMs: typeof duration === 'number' && duration >= 0 ? duration : 0,
      target: {
        requestedFqbn,
        resolvedFqbn: text(field(target, 'resolvedFqbn'), 500) ?? requestedFqbn,
        buildMcu: text(field(target, 'buildMcu'), 100),
        configuredFlashBytes: positive_integer(field(target, 'configuredFlashBytes')),
        partitionScheme: text(field(target, 'partitionScheme'), 160),
        psramMode: text(field(target, 'psramMode'), 100),
      },
      device: {
        deviceId: deviceId !== null && /^[0-9a-f]{64}$/i.test(deviceId) ? deviceId.toLowerCase() : null,
        identitySource: one_of(field(device, 'identitySource'), ['chip-mac', 'usb-serial', 'session-port'] as const) ?? 'session-port',
        chip: text(field(device, 'chip'), 120),
        revision: text(field(device, 'revision'), 80),
        mac: read_mac(field(device, 'mac')),
        macSuffix: suffix !== null && /^[0-9a-f]{6}$/i.test(suffix) ? suffix.toUpperCase() : null,
        portBefore,
        portAfter: text(field(device, 'portAfter'), 160),
        usb: vid !== null && pid !== null && is_object(usb) ? { vid, pid, serialId: text(field(usb, 'serialId'), 160) } : null,
      },
      memory: {
        flashBytes: is_object(memory) ? positive_integer(field(memory, 'flashBytes')) : null,
        psramBytes: is_object(memory) ? positive_integer(field(memory, 'psramBytes')) : null,
      },
      checks,
    },
  };
}

/** The report the window records itself when the check could not run or its answer was refused. */
export function failed_device_health_report(request: DeviceHealthRequest, error: string, t: Translate): DeviceHealthReport {
  return {
    schemaVersion: 1,
    requestId: request.requestId,
    outcome: 'failed',
    observedAt: new Date().toISOString(),
    durationMs: 0,
    target: { requestedFqbn: request.fqbn, resolvedFqbn: request.fqbn, buildMcu: null, configuredFlashBytes: null, partitionScheme: null, psramMode: null },
    device: {
      deviceId: null,
      identitySource: 'session-port',
      chip: null,
      revision: null,
      mac: null,
      macSuffix: null,
      portBefore: request.port,
      portAfter: null,
      usb: null,
    },
    memory: { flashBytes: null, psramBytes: null },
    checks: [{ id: 'device-probe-failed', state: 'error', certainty: 'certain', title: t('health:deviceHealth.theBoardDidNotComplete'), evidence: hide_full_mac(error), action: 'show_boot_help' }],
  };
}

export type HealthStatus = 'healthy' | 'attention' | 'problem' | 'unsupported';

export interface DeviceHealthSummary {
  status: HealthStatus;
  title: string;
  explanation: string;
  chip: string;
  identity: string;
  flash: string;
  psram: string;
  port: string;
  target: string;
  checks: DeviceHealthCheck[];
}

const unreported = (t: Translate) => t('health:deviceHealth.notReported');

// Each status's title and explanation, each as its Chinese and English text.
const k_status_texts: Record<HealthStatus, { title: string; explanation: string }> = {
  healthy: {
    title: 'health:deviceHealth.deviceCheckPassed',
    explanation: 'health:deviceHealth.theBoardHandshakeAndThe',
  },
  attention: {
    title: 'health:deviceHealth.deviceCheckFinishedWithNotes',
    explanation: 'health:deviceHealth.theBoardHandshakeIsDone',
  },
  unsupported: {
    title: 'health:deviceHealth.theDeviceCheckDoesNot',
    explanation: 'health:deviceHealth.thisVersionOnlyChecksTargets',
  },
  problem: {
    title: 'health:deviceHealth.deviceCheckFailed',
    explanation: 'health:deviceHealth.noReliableHandshakeOrA',
  },
};

export function health_status(report: DeviceHealthReport): HealthStatus {
  const states = report.checks.map((check) => check.state);
  if (report.outcome === 'unsupported') return 'unsupported';
  if (report.outcome === 'failed' || states.includes('error')) return 'problem';
  if (report.outcome === 'partial' || states.includes('warning') || states.includes('unknown') || states.length === 0) return 'attention';
  return 'healthy';
}

function decimals(value: number, places: number): string {
  return value.toFixed(places).replace(/\.?0+$/, '');
}

/** KB below 1 MB (one decimal below 100 KB), else MB (whole numbers plain, one decimal from 10 MB, else two). */
export function size_label(bytes: number | null, t: Translate): string {
  if (bytes === null) return unreported(t);
  if (bytes < 1024 * 1024) {
    const kb = bytes / 1024;
    return `${kb < 100 ? decimals(kb, 1) : Math.round(kb)} KB`;
  }
  const mb = bytes / (1024 * 1024);
  return `${Number.isInteger(mb) ? mb : decimals(mb, mb < 10 ? 2 : 1)} MB`;
}

// A full MAC address is never shown: a reported one gives only its last three pairs.
function identity_label(device: DeviceHealthReport['device'], t: Translate): string {
  const suffix = device.macSuffix ?? device.mac?.replace(/:/g, '').slice(-6) ?? null;
  if (suffix !== null) return t('health:deviceHealth.macEnding', { suffix });
  if (device.identitySource === 'usb-serial') return t('health:deviceHealth.usbSerialIdentity');
  if (device.deviceId !== null) return t('health:deviceHealth.chipIdentityBound');
  return t('health:deviceHealth.thisPortSessionOnly');
}

const k_state_order: CheckState[] = ['error', 'warning', 'unknown', 'pass'];

export function summarize_device_health(report: DeviceHealthReport, t: Translate): DeviceHealthSummary {
  const status = health_status(report);
  const { target, device } = report;
  const targetParts = [
    target.buildMcu,
    target.configuredFlashBytes !== null ? t('health:deviceHealth.configuredFlash', { sizeLabel: size_label(target.configuredFlashBytes, t) }) : null,
    target.partitionScheme !== null ? t('health:deviceHealth.partitions', { partitionScheme: target.partitionScheme }) : null,
    target.psramMode !== null ? `PSRAM ${target.psramMode}` : null,
  ].filter((part): part is string => part !== null);
  return {
    status,
    title: t(k_status_texts[status].title),
    explanation: t(k_status_texts[status].explanation),
    chip: device.chip === null ? unreported(t) : device.revision === null ? device.chip : `${device.chip} · ${device.revision}`,
    identity: identity_label(device, t),
    flash: size_label(report.memory.flashBytes, t),
    psram: size_label(report.memory.psramBytes, t),
    port: device.portAfter ?? device.portBefore,
    target: targetParts.length > 0 ? targetParts.join(' · ') : target.resolvedFqbn,
    checks: k_state_order.flatMap((state) => report.checks.filter((check) => check.state === state)),
  };
}
