import { describe, expect, it } from 'vitest';
import { build_avr_model_for } from './avr_models';
import type { ReadyModel } from './board_model';
import { build_esp32_model } from './esp32_models';
import { analyse_resources, type Gap, type ResourceClaim } from './resource_analysis';
import { build_inspector } from './resource_inspector';
import { preflight_report } from './resource_preflight';
import { read_resolved_identity } from './workspace_evaluation';
import type { ResourceGraph } from './resource_graph';

const uno = build_avr_model_for({ fqbn: 'arduino:avr:uno', mcu: 'atmega328p', variant: 'standard', coreVersion: '1.8.8', fCpu: '16000000L', options: {} });
const graph = ((uno.ok ? uno.value : null) as ReadyModel).resource_graph;

function claim(id: string, resource: string, extra: Partial<ResourceClaim> = {}): ResourceClaim {
  return { id, reference: `block-${id}`, owner: `owner-${id}`, resource, role: 'hardware-pwm', configuration: {}, signals: {}, ...extra };
}

function inspect(claims: ResourceClaim[], on: ResourceGraph = graph, gaps: Gap[] = []) {
  const analysed = analyse_resources(on, claims, gaps.length);
  if (!analysed.ok) throw new Error(analysed.error);
  return build_inspector({ graph: on, analysis: analysed.value, claims, gaps, coverage: { declaration: 'full', project: 'partial' } });
}

describe('resource inspector', () => {
  it('shows a pin two blocks drive as a conflict with a trace back to both blocks', () => {
    const inspector = inspect([claim('a', 'gpio.13', { role: 'digital-output', exclusive: true }), claim('b', 'gpio.13', { role: 'digital-output', exclusive: true })]);
    const pin = inspector.pins.find((item) => item.id === 'gpio.13');
    expect(pin).toMatchObject({ status: 'conflict', usage: ['digital-output'], references: ['block-a', 'block-b'], conflicts: ['exclusive-conflict'] });
    expect(inspector.pins.find((item) => item.id === 'gpio.12')?.status).toBe('none');
    expect(inspector.conflictTraces).toMatchObject([{ code: 'exclusive-conflict', resource: 'gpio.13', claims: ['a', 'b'], blockReferences: ['block-a', 'block-b'] }]);
    expect(inspector.resourceTraces.find((trace) => trace.resource === 'gpio.13')).toMatchObject({ claims: ['a', 'b'], status: 'conflict' });
    expect(inspector.counts).toMatchObject({ claims: 2, conflicts: 1, resources: graph.resources.length, routes: graph.routes.length });
    // The pin's own evidence in the graph backs the trace and the report's issue alike.
    const pin_evidence = graph.resources.find((resource) => resource.id === 'gpio.13')?.evidence ?? [];
    const trace = inspector.resourceTraces.find((item) => item.resource === 'gpio.13');
    expect(trace?.evidence.map((item) => item.id)).toEqual(graph.evidence.filter((item) => pin_evidence.includes(item.id)).map((item) => item.id));
    expect(trace?.evidence.length).toBeGreaterThan(0);
  });

  it('lists the consumers of a timer with the channel each holds, and devices sharing the bus by address', () => {
    const inspector = inspect([
      claim('a', 'TIMER2B'),
      claim('b', 'TIMER2A'),
      claim('x', 'i2c', { role: 'i2c-device', discriminator: '60', segment: 'i2c' }),
      claim('y', 'i2c', { role: 'i2c-device', discriminator: '61', segment: 'i2c' }),
    ]);
    const timer = inspector.timing.find((item) => item.id === 'TIMER2');
    expect(timer?.consumers.map((consumer) => [consumer.claim, consumer.assignedChannel])).toEqual([
      ['a', 'TIMER2B'],
      ['b', 'TIMER2A'],
    ]);
    expect(timer?.allocation).toBe('static');
    const bus = inspector.buses.find((item) => item.id === 'i2c');
    expect(bus).toMatchObject({ kind: 'i2c', status: 'normal-sharing' });
    expect(bus?.devices.map((device) => device.address)).toEqual(['60', '61']);
    // Sharing by distinct addresses passes in the report; at one address it is a conflict instead.
    const passes = (claims: ResourceClaim[]) => {
      const analysed = analyse_resources(graph, claims, 0);
      if (!analysed.ok) throw new Error(analysed.error);
      const shown = build_inspector({ graph, analysis: analysed.value, claims, gaps: [], coverage: { declaration: 'full', project: 'partial' } });
      return preflight_report('edit', analysed.value, claims, ['full'], new Date(), shown).checks.filter((check) => check.status === 'pass').map((check) => check.code);
    };
    const device = (id: string, address: string) => claim(id, 'i2c', { role: 'i2c-device', discriminator: address, segment: 'i2c' });
    expect(passes([device('x', '60'), device('y', '61')])).toContain('shared-bus-addresses');
    expect(passes([device('x', '60'), device('y', '60')])).not.toContain('shared-bus-addresses');
    expect(inspector.uarts.find((uart) => uart.aliases.includes('Serial'))?.rx.length).toBeGreaterThan(0);
  });

  it('says LEDC allocation is resolved at run time on an ESP32 and tallies the graph evidence', () => {
    const esp32 = build_esp32_model(read_resolved_identity({ fqbn: 'esp32:esp32:esp32', mcu: 'esp32', variant: 'esp32', coreVersion: '3.3.6', fCpu: '240000000L', options: {} })!);
    if (!esp32.ok || esp32.value.status !== 'ready') throw new Error('no ESP32 model');
    const model = esp32.value;
    const inspector = inspect([claim('p', 'ledc', { owner: 'pwm.channel.p' })], model.resource_graph, [{ block: 'p', code: 'dynamic-ledc-channel-unresolved' }]);
    expect(inspector.timing.find((item) => item.id === 'ledc')?.allocation).toBe('dynamic-unresolved');
    expect(inspector.gaps).toContainEqual({ block: 'p', code: 'dynamic-ledc-channel-unresolved' });
    const { evidence } = inspector.coverage;
    expect(evidence.verified + evidence.declared + evidence.unknown).toBe(model.resource_graph.evidence.length);
    expect(inspector.coverage).toMatchObject({ hardwareValidation: 'not-tested', hardwareEvidence: 'source-verified-not-hardware-tested' });
  });
});
