import { describe, expect, it } from 'vitest';
import { build_avr_model_for } from './avr_models';
import type { ReadyModel } from './board_model';
import { analyse_resources, type ResourceClaim } from './resource_analysis';
import { implementation_check_state, mark_stale, preflight_log_line, preflight_report, type ObservationRecord } from './resource_preflight';
import type { ResourceGraph } from './resource_graph';

const uno = build_avr_model_for({ fqbn: 'arduino:avr:uno', mcu: 'atmega328p', variant: 'standard', coreVersion: '1.8.8', fCpu: '16000000L', options: {} });
const graph = ((uno.ok ? uno.value : null) as ReadyModel).resource_graph;

function claim(id: string, resource: string, extra: Partial<ResourceClaim> = {}): ResourceClaim {
  return { id, reference: `block-${id}`, owner: `owner-${id}`, resource, role: 'hardware-pwm', configuration: {}, signals: {}, ...extra };
}

function codes(claims: ResourceClaim[], on: ResourceGraph = graph) {
  const analysed = analyse_resources(on, claims, 0);
  if (!analysed.ok) throw new Error(analysed.error);
  return analysed.value.conflicts.map((conflict) => `${conflict.code}@${conflict.resource}:${conflict.claims.join('+')}`);
}

describe('resource analysis', () => {
  it('keeps the two PWM channels of one timer apart unless a claim is exclusive', () => {
    expect(codes([claim('a', 'TIMER2B'), claim('b', 'TIMER2A')])).toEqual([]);
    expect(codes([claim('a', 'TIMER2B'), claim('b', 'TIMER2B', { owner: 'owner-a' })])).toEqual([]);
    expect(codes([claim('tone', 'TIMER2', { exclusive: true, role: 'tone-timing' }), claim('b', 'TIMER2A')])).toEqual(['exclusive-conflict@TIMER2:tone+b']);
  });

  it('finds two exclusive claims on one resource and two devices at one address', () => {
    expect(codes([claim('a', 'gpio.13', { exclusive: true, role: 'digital-output' }), claim('b', 'gpio.13', { exclusive: true, role: 'digital-output' })])).toContain(
      'exclusive-conflict@gpio.13:a+b',
    );
    const bus = graph.resources.find((resource) => resource.sharing === 'address');
    expect(bus).toBeDefined();
    const device = (id: string) => claim(id, bus!.id, { role: 'i2c-device', discriminator: '60', segment: bus!.id });
    expect(codes([device('a'), device('b')])).toContain(`discriminator-conflict@${bus!.id}:a+b`);
  });

  it('refuses a graph the validator refuses and claims with bad ids', () => {
    expect(analyse_resources({ ...graph, extra: 1 }, [], 0)).toEqual({ ok: false, error: 'resource.schema:' });
    expect(analyse_resources(graph, [claim('a b', 'gpio.1')], 0)).toEqual({ ok: false, error: 'resource_claim.id' });
  });
});

describe('resource preflight report', () => {
  it('is a conflict with its block references and the compile log line', () => {
    const claims = [claim('a', 'gpio.13', { exclusive: true }), claim('b', 'gpio.13', { exclusive: true })];
    const analysed = analyse_resources(graph, claims, 0);
    if (!analysed.ok) throw new Error(analysed.error);
    const report = preflight_report('compile', analysed.value, claims, ['full']);
    expect(report.status).toBe('conflict');
    expect(report.issues[0]).toMatchObject({ id: 'resource-preflight:conflict:exclusive-conflict:gpio.13:a,b', blockReferences: ['block-a', 'block-b'], canLocate: true });
    expect(preflight_log_line(report, true)).toBe('[Resource preflight] A hardware resource conflict was found. This build was not modified automatically; open Project Health for details.');
  });

  it('warns on a partial graph without claims', () => {
    const analysed = analyse_resources(graph, [], 0);
    if (!analysed.ok) throw new Error(analysed.error);
    const report = preflight_report('edit', analysed.value, [], ['full']);
    expect(report.status).toBe('warning');
    expect(report.issues.map((issue) => issue.code)).toEqual(['coverage-partial']);
    expect(preflight_log_line(report, false)).toBe('[资源预检查] 发现资源覆盖或声明警告；本次编译仍按当前工程继续，请打开工程体检查看详情。');
  });

  it('says the implementation check is stale once the workspace changed', () => {
    const record: ObservationRecord = { workspaceJson: '{}', fqbn: 'arduino:avr:uno', codeSha256: 'c', status: 'partial', evaluation: null };
    expect(implementation_check_state(null, '{}', 'arduino:avr:uno', 'c')).toBe('needs-compile');
    expect(implementation_check_state(record, '{}', 'arduino:avr:uno', 'c')).toBe('partial');
    expect(implementation_check_state(record, '{"x":1}', 'arduino:avr:uno', 'c')).toBe('stale');
    const analysed = analyse_resources({ ...graph, coverage: 'full', resources: [], routes: [] }, [], 0);
    if (!analysed.ok) throw new Error(analysed.error);
    const stale = mark_stale({ ...preflight_report('observation', analysed.value, [], []), status: 'pass' });
    expect(stale.status).toBe('warning');
    expect(stale.implementationCheck).toBe('stale');
    expect(stale.issues[0]).toMatchObject({ id: 'compiler-observation:stale', code: 'compiler-observation-stale', canLocate: false });
  });
});
