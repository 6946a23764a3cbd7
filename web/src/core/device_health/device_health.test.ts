import { t, translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import {
  failed_device_health_report,
  hide_full_mac,
  read_device_health_report,
  size_label,
  summarize_device_health,
} from './device_health';

const zh = translator('zh-CN');
const en = translator('en-US');

const request = { requestId: 3, fqbn: 'esp32:esp32:esp32s3', port: '/dev/ttyUSB0' };

/** An answer as the core writes it for an ESP32-S3 with 16 MB Flash and 8 MB PSRAM. */
function answer(change: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schemaVersion: 1,
    requestId: 3,
    outcome: 'complete',
    observedAt: '2026-12-18T10:00:00Z',
    durationMs: 812,
    target: { requestedFqbn: 'esp32:esp32:esp32s3', resolvedFqbn: 'esp32:esp32:esp32s3', buildMcu: 'esp32s3', configuredFlashBytes: 4194304, partitionScheme: 'default', psramMode: 'opi' },
    device: { deviceId: null, identitySource: 'chip-mac', chip: 'ESP32-S3', revision: 'v0.2', mac: '24:ec:4a:00:11:22', macSuffix: '001122', portBefore: '/dev/ttyUSB0', portAfter: '/dev/ttyUSB0', usb: null },
    memory: { flashBytes: 16777216, psramBytes: 8388608 },
    checks: [
      { id: 'device-handshake', state: 'pass', certainty: 'certain', title: '开发板握手成功', evidence: 'MAC: 24:ec:4a:00:11:22' },
      { id: 'flash-capacity', state: 'warn', title: 'Flash 配置小于实际容量', evidence: 'base mac address=24EC4A001122, id 24ec.4a00.1122' },
    ],
    ...change,
  };
}

describe('device health answers', () => {
  it('accepts the core answer, snake_case keys and JSON text, and shows no full MAC', () => {
    const read = read_device_health_report(JSON.stringify(answer({ request_id: 3, requestId: undefined })), request);
    expect(read.ok).toBe(true);
    if (!read.ok) return;
    const summary = summarize_device_health(read.value, zh);
    expect(summary).toMatchObject({
      status: 'attention',
      title: '真机体检完成，有提示',
      chip: 'ESP32-S3 · v0.2',
      identity: 'MAC 尾号 001122',
      flash: '16 MB',
      psram: '8 MB',
      port: '/dev/ttyUSB0',
      target: 'esp32s3 · 配置 Flash 4 MB · 分区 default · PSRAM opi',
    });
    expect(summary.checks.map((check) => check.id)).toEqual(['flash-capacity', 'device-handshake']);
    const shown = JSON.stringify(summary);
    expect(shown).not.toMatch(/24:?ec:?4a:?00:?11:?22|24ec\.4a00/i);
    expect(summary.checks[0].evidence).toBe('MAC: [已隐藏完整 MAC], id [已隐藏完整 MAC]');
  });

  it('summarises in English for an English reader, the board\'s own words aside', () => {
    const read = read_device_health_report(answer(), request);
    if (!read.ok) throw new Error(read.error);
    const summary = summarize_device_health(read.value, en);
    expect(summary).toMatchObject({ title: 'Device check finished with notes', identity: 'MAC ending 001122', target: 'esp32s3 · Configured flash 4 MB · Partitions default · PSRAM opi' });
    const { checks, ...shown } = summary;
    expect(checks.length).toBeGreaterThan(0);
    expect(JSON.stringify(shown)).not.toMatch(/\p{Script=Han}/u);
    const failed = failed_device_health_report(request, 'esptool failed', en);
    expect(JSON.stringify({ ...summarize_device_health(failed, en), port: '' })).not.toMatch(/\p{Script=Han}/u);
  });

  it('refuses answers that do not belong to the request', () => {
    const cases: [string, unknown, string][] = [
      ['another request id', answer({ requestId: 4 }), t('health:deviceHealth.answerMismatch')],
      ['another port', answer({ device: { ...(answer().device as object), portBefore: '/dev/ttyUSB1' } }), t('health:deviceHealth.unrecognisedAnswer')],
      ['another target', answer({ target: { requestedFqbn: 'esp32:esp32:esp32' } }), t('health:deviceHealth.unrecognisedAnswer')],
      ['another schema', answer({ schemaVersion: 2 }), t('health:deviceHealth.unrecognisedAnswer')],
      ['no valid check', answer({ checks: [{ state: 'pass' }, { title: 'x', state: 'maybe' }] }), t('health:deviceHealth.unrecognisedAnswer')],
      ['malformed text', '{"schemaVersion":1', t('health:deviceHealth.unrecognisedAnswer')],
    ];
    for (const [name, raw, error] of cases) {
      expect(read_device_health_report(raw, request), name).toEqual({ ok: false, error });
    }
  });

  it('fills what an answer leaves out and bounds what it overdoes', () => {
    const read = read_device_health_report(
      answer({ outcome: 'maybe', observedAt: 'yesterday', durationMs: -5, checks: [{ state: 'error', title: `  ${'长'.repeat(300)} ` }, { state: 'unknown', title: 'x' }] }),
      request,
    );
    expect(read.ok).toBe(true);
    if (!read.ok) return;
    expect(read.value.outcome).toBe('failed');
    expect(read.value.durationMs).toBe(0);
    expect(Number.isNaN(Date.parse(read.value.observedAt))).toBe(false);
    expect(read.value.checks[0]).toMatchObject({ id: 'check-0', certainty: 'certain', title: `${'长'.repeat(237)}...` });
    expect(read.value.checks[1]).toMatchObject({ id: 'check-1', certainty: 'hint' });
    expect(summarize_device_health(read.value, zh).title).toBe('真机体检未通过');
  });

  it('records a failed check of its own when the command fails', () => {
    const report = failed_device_health_report(request, 'esptool failed on 24-EC-4A-00-11-22', zh);
    expect(summarize_device_health(report, zh)).toMatchObject({ status: 'problem', chip: '未明确报告', identity: '仅本次端口会话', port: '/dev/ttyUSB0' });
    expect(report.checks).toEqual([
      { id: 'device-probe-failed', state: 'error', certainty: 'certain', title: '未能完成真机握手', evidence: 'esptool failed on [已隐藏完整 MAC]', action: 'show_boot_help' },
    ]);
  });

  it('writes sizes as the panel shows them', () => {
    const rows: [number | null, string][] = [
      [null, '未明确报告'],
      [1536, '1.5 KB'],
      [512 * 1024, '512 KB'],
      [4 * 1024 * 1024, '4 MB'],
      [1.5 * 1024 * 1024, '1.5 MB'],
      [2.25 * 1024 * 1024, '2.25 MB'],
      [12.5 * 1024 * 1024, '12.5 MB'],
    ];
    for (const [bytes, shown] of rows) expect(size_label(bytes, zh), String(bytes)).toBe(shown);
    expect(hide_full_mac('MAC=24ec4a001122')).toBe('MAC: [已隐藏完整 MAC]');
  });
});
