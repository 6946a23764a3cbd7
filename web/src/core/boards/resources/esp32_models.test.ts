import { describe, expect, it } from 'vitest';
import type { ReadyModel } from './board_model';
import { build_esp32_model } from './esp32_models';
import type { ResolvedIdentity } from './resource_graph';
import { read_resolved_identity } from './workspace_evaluation';

const c3: ResolvedIdentity = { fqbn: 'esp32:esp32:esp32c3', mcu: 'esp32c3', variant: 'esp32c3', coreVersion: '3.3.6', fCpu: '160000000L', options: {} };
const classic: ResolvedIdentity = { ...c3, fqbn: 'esp32:esp32:esp32', mcu: 'esp32', variant: 'esp32', fCpu: '240000000L' };
const c6: ResolvedIdentity = { ...c3, fqbn: 'esp32:esp32:esp32c6', mcu: 'esp32c6', variant: 'esp32c6' };
const s3: ResolvedIdentity = { ...c3, fqbn: 'esp32:esp32:esp32s3', mcu: 'esp32s3', variant: 'esp32s3', fCpu: '240000000L' };
const s3_octal: ResolvedIdentity = { ...s3, fqbn: 'esp32:esp32:esp32s3-octal' };

// An identity as it enters: through the reader that decodes its board.
const resolved = (identity: ResolvedIdentity) => read_resolved_identity(identity)!;

function ready(identity: ResolvedIdentity): ReadyModel {
  const result = build_esp32_model(resolved(identity));
  if (!result.ok || result.value.status !== 'ready') throw new Error(`no model: ${JSON.stringify(result)}`);
  return result.value;
}

const resource = (model: ReadyModel, id: string) => model.resource_graph.resources.find((item) => item.id === id);

describe('ESP32 board models', () => {
  it.each([
    ['classic', classic],
    ['C3', c3],
    ['C6', c6],
    ['S3', s3],
    ['S3 octal', s3_octal],
  ])('builds a full, valid graph for the %s', (_, identity) => {
    const model = ready(identity);
    expect(model.resource_graph.coverage).toBe('full');
    expect(model.identity).toEqual(resolved(identity));
  });
});

describe('ESP32 admission', () => {
  it.each<[string, ResolvedIdentity]>([
    ['C3 at 160 MHz with CPUFreq 80', { ...c3, options: { CPUFreq: '80' } }],
    ['core 3.3.5', { ...c3, coreVersion: '3.3.5' }],
    ['an unlisted option', { ...c3, options: { PSRAM: 'enabled' } }],
    ['an unlisted clock', { ...classic, fCpu: '120000000L' }],
    ['classic with the S3 speech partitions', { ...classic, options: { PartitionScheme: 'esp_sr_16' } }],
    ['the C5', { ...c3, fqbn: 'esp32:esp32:esp32c5', mcu: 'esp32c5', variant: 'esp32c5' }],
    ['the S2', { ...c3, fqbn: 'esp32:esp32:esp32s2', mcu: 'esp32s2', variant: 'esp32s2', fCpu: '240000000L' }],
    ['S3 whose FQBN option disagrees', { ...s3, fqbn: 'esp32:esp32:esp32s3:PSRAM=opi', options: { PSRAM: 'disabled' } }],
    ['S3 with an FQBN part without "="', { ...s3, fqbn: 'esp32:esp32:esp32s3:PSRAM' }],
    ['S3 octal with Zigbee', { ...s3_octal, options: { ZigbeeMode: 'zczr' } }],
  ])('%s is not admitted', (_, identity) => {
    expect(build_esp32_model(resolved(identity))).toEqual({ ok: true, value: { status: 'not-applicable', reason: 'unverified-resolved-identity' } });
  });

  it.each<[string, ResolvedIdentity]>([
    ['S3 with the speech partitions', { ...s3, options: { PartitionScheme: 'esp_sr_16' } }],
    ['S3 whose FQBN options agree', { ...s3, fqbn: 'esp32:esp32:esp32s3:PSRAM=opi,CPUFreq=240', options: { PSRAM: 'opi', CPUFreq: '240' } }],
    ['S3 octal with an octal-only partition scheme', { ...s3_octal, options: { PartitionScheme: 'no_ota' } }],
    ['C3 at 80 MHz with CPUFreq 80', { ...c3, fCpu: '80000000L', options: { CPUFreq: '80' } }],
  ])('%s is admitted', (_, identity) => {
    expect(ready(identity).status).toBe('ready');
  });
});

describe('ESP32 option-dependent resources', () => {
  it('moves the C3 Serial to USB with CDC on boot and marks its pads', () => {
    const usb = ready({ ...c3, options: { CDCOnBoot: 'cdc' } });
    expect(usb.serial?.Serial).toBe('usb-serial-jtag');
    expect(usb.serialDefaults?.Serial).toEqual({ resource: 'usb-serial-jtag', transport: 'usb-serial-jtag' });
    for (const pad of ['gpio.18', 'gpio.19']) expect(resource(usb, pad)?.capabilities).toContain('system-owned-when-usb-active');
    const uart = ready(c3);
    expect(uart.defaultSerial).toBe('uart0');
    expect(uart.serialDefaults?.Serial).toEqual({ resource: 'uart0', transport: 'uart', rx: 'gpio.20', tx: 'gpio.21' });
    expect(resource(uart, 'gpio.18')?.capabilities).not.toContain('system-owned-when-usb-active');
    expect(uart.adc.A5).toBe('adc2.channel0');
  });

  it('reserves the classic PSRAM pads only with PSRAM enabled', () => {
    const on = ready({ ...classic, options: { PSRAM: 'enabled' } });
    expect(resource(on, 'gpio.16')).toMatchObject({ reserved: true });
    expect(resource(on, 'gpio.17')?.capabilities).toContain('psram-reserved');
    expect(on.coreDependencies.psram).toEqual({ resources: ['gpio.16', 'gpio.17'] });
    const off = ready({ ...classic, options: { PSRAM: 'disabled' } });
    expect(resource(off, 'gpio.16')?.reserved).toBeUndefined();
    expect(off.coreDependencies.psram).toBeUndefined();
    expect(resource(off, 'gpio.6')).toMatchObject({ reserved: true });
    expect(resource(off, 'gpio.34')?.capabilities).toEqual(['digital-input', 'input-only']);
    expect(off.pwm['34']).toBeUndefined();
    expect(off.dac).toEqual({ '25': 'dac.channel0', '26': 'dac.channel1' });
  });

  it('treats octal memory as active on the S3 octal variant by default', () => {
    const model = ready(s3_octal);
    for (const pin of [10, 11, 12, 13, 33, 34, 35, 36, 37, 38]) expect(resource(model, `gpio.${pin}`)).toMatchObject({ reserved: true });
    expect(resource(model, 'gpio.10')?.capabilities).toContain('system-owned-by-opi');
    expect(model.resource_graph.routes.find((route) => route.id === 'mspi.flash.opi38')?.pins).toEqual(['gpio.38']);
    expect(resource(ready(s3), 'gpio.10')?.reserved).toBeUndefined();
  });

  it('reserves the C6 radio in a Zigbee mode', () => {
    const radio = resource(ready({ ...c6, options: { ZigbeeMode: 'zczr' } }), 'ieee802154.radio');
    expect(radio).toMatchObject({ reserved: true });
    expect(radio?.capabilities).toContain('zigbee-mode:zczr');
    expect(resource(ready(c6), 'ieee802154.radio')?.reserved).toBeUndefined();
  });

  it('routes UARTs through the GPIO matrix with default-route words', () => {
    const model = ready(classic);
    expect(resource(model, 'uart0')).toMatchObject({ aliases: ['Serial', 'UART0'], configurationKeys: ['baud'] });
    expect(resource(model, 'uart0')?.capabilities).toContain('default-route.rx.gpio.3');
    expect(model.resource_graph.routes.find((route) => route.id === 'uart0.tx')?.pins).not.toContain('gpio.34');
    expect(resource(model, 'uart2.rts')).toMatchObject({ parent: 'uart2', aliases: ['Serial2.RTS'] });
    const lp = ready(c6);
    expect(lp.resource_graph.routes.find((route) => route.id === 'uart2.cts')).toMatchObject({ mode: 'fixed', pins: ['gpio.3'] });
    expect(resource(lp, 'uart2.cts')).toBeUndefined();
  });
});
