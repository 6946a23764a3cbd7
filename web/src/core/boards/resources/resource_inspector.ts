// The resource inspector of the health view: the board graph seen through one analysis, per pin, bus,
// serial port and timing resource, with the trace of every resource in use and of every conflict.
// Read-only, like the analysis it shows.

import type { AnalysisReport, Binding, Gap, ResourceClaim } from './resource_analysis';
import type { Coverage, GraphEvidence, GraphResource, GraphRoute, ResourceGraph } from './resource_graph';

export type ResourceStatus = 'reserved' | 'conflict' | 'unknown' | 'none';
export type BusStatus = ResourceStatus | 'normal-sharing' | 'shared-bus';
export type Allocation = 'dynamic-unresolved' | 'unresolved' | 'static';

export interface InspectorRoute {
  id: string;
  resource: string;
  signal: string;
  mode: GraphRoute['mode'];
  /** The pins claims select on this route. */
  selectedPins: string[];
  fixedPin: string | null;
}

export interface InspectorPin {
  id: string;
  aliases: string[];
  capabilities: string[];
  usage: string[];
  references: string[];
  routes: InspectorRoute[];
  conflicts: string[];
  status: ResourceStatus;
}

export interface BusDevice {
  claim: string;
  reference: string;
  role: string;
  address: string | null;
  segment: string | null;
}

export interface InspectorBus {
  id: string;
  kind: 'i2c' | 'spi';
  /** Devices tell themselves apart by address. */
  addressed: boolean;
  signals: string[];
  devices: BusDevice[];
  usage: string[];
  status: BusStatus;
}

export interface InspectorUart {
  id: string;
  aliases: string[];
  rx: string[];
  tx: string[];
  users: string[];
}

export interface Consumer {
  claim: string;
  reference: string;
  role: string;
  resource: string;
  /** The PWM or LEDC channel the claim holds. */
  assignedChannel?: string;
}

export interface InspectorTiming {
  id: string;
  type: string;
  consumers: Consumer[];
  allocation: Allocation;
}

export interface ResourceTrace {
  resource: string;
  claims: string[];
  bindings: Binding[];
  evidence: GraphEvidence[];
  blockReferences: string[];
  status: ResourceStatus;
}

export interface ConflictTrace {
  code: string;
  resource: string;
  claims: string[];
  bindings: Binding[];
  evidence: GraphEvidence[];
  blockReferences: string[];
}

export interface InspectorCoverage {
  graph: Coverage;
  analysis: Coverage;
  declaration: Coverage;
  project: Coverage;
  hardwareEvidence: 'source-verified-not-hardware-tested';
  hardwareValidation: 'not-tested';
  evidence: { verified: number; declared: number; unknown: number; status: 'unknown' | 'declared' | 'verified' | 'none' };
}

export interface ResourceInspector {
  pins: InspectorPin[];
  buses: InspectorBus[];
  uarts: InspectorUart[];
  usbSerialJtag: { id: string; users: string[] }[];
  timing: InspectorTiming[];
  resourceTraces: ResourceTrace[];
  conflictTraces: ConflictTrace[];
  gaps: Gap[];
  counts: { resources: number; routes: number; claims: number; bindings: number; conflicts: number };
  coverage: InspectorCoverage;
}

export interface InspectorInput {
  graph: ResourceGraph;
  analysis: AnalysisReport;
  claims: readonly ResourceClaim[];
  /** Block-level gaps of the evaluation. */
  gaps: readonly Gap[];
  coverage: { declaration: Coverage; project: Coverage };
}

const k_timing_type = /timer|ledc|pwm/;
const k_dynamic_capability = /^dynamic-/;

const unique = (values: Iterable<string>) => [...new Set(values)];

/** The inspector model of one analysis on its board graph. */
export function build_inspector(input: InspectorInput): ResourceInspector {
  const { graph, analysis } = input;
  const claims = new Map(input.claims.map((claim) => [claim.id, claim]));
  // Derived route claims exist only in the analysis: their bindings name them, the claims do not.
  const claim_of = (id: string) => claims.get(id);
  const reference_of = (id: string) => claim_of(id)?.reference ?? null;
  const block_references = (ids: Iterable<string>) => unique([...ids].map(reference_of).filter((reference): reference is string => reference !== null && !reference.startsWith('core:')));
  const evidence_of = (resource: GraphResource) => graph.evidence.filter((item) => resource.evidence.includes(item.id));
  const direct = (id: string) => analysis.bindings.filter((binding) => binding.resource === id);
  const below = (id: string) => analysis.bindings.filter((binding) => binding.resource === id || binding.ancestors.includes(id));
  const conflicts_on = (id: string) => analysis.conflicts.filter((conflict) => conflict.resource === id);
  const usage_of = (id: string) => analysis.usages.find((usage) => usage.resource === id);

  const status_of = (resource: GraphResource): ResourceStatus => {
    const conflicts = conflicts_on(resource.id);
    if (resource.reserved || conflicts.some((conflict) => conflict.code === 'reserved-resource')) return 'reserved';
    if (conflicts.length > 0 || analysis.conflicts.some((conflict) => direct(resource.id).some((binding) => conflict.claims.includes(binding.claim)))) return 'conflict';
    if (resource.sharing === 'unknown' || resource.evidence.length === 0) return 'unknown';
    return 'none';
  };

  const routes_of = (pin: string): InspectorRoute[] =>
    graph.routes
      .filter((route) => route.pins.includes(pin))
      .map((route) => ({
        id: route.id,
        resource: route.resource,
        signal: route.signal,
        mode: route.mode,
        selectedPins: unique(direct(route.resource).flatMap((binding) => Object.values(claim_of(binding.claim)?.signals ?? {}).filter((value) => route.pins.includes(value)))),
        fixedPin: route.mode === 'fixed' && route.pins.length === 1 ? route.pins[0] : null,
      }));

  const pins = graph.resources
    .filter((resource) => resource.type === 'gpio')
    .map(
      (resource): InspectorPin => ({
        id: resource.id,
        aliases: resource.aliases ?? [],
        capabilities: resource.capabilities ?? [],
        usage: usage_of(resource.id)?.roles ?? [],
        references: usage_of(resource.id)?.references ?? [],
        routes: routes_of(resource.id),
        conflicts: unique(conflicts_on(resource.id).map((conflict) => conflict.code)),
        status: status_of(resource),
      }),
    );

  const buses = graph.resources
    .filter((resource) => resource.type === 'i2c-controller' || resource.type === 'spi-controller')
    .map((resource): InspectorBus => {
      const devices = below(resource.id)
        .map((binding) => claim_of(binding.claim))
        .filter((claim): claim is ResourceClaim => claim !== undefined && !claim.role.endsWith('-controller-use'))
        .map((claim) => ({ claim: claim.id, reference: claim.reference, role: claim.role, address: claim.discriminator ?? null, segment: claim.segment ?? null }));
      const base = status_of(resource);
      const sharing = resource.sharing === 'address' ? 'normal-sharing' : 'shared-bus';
      return {
        id: resource.id,
        kind: resource.type === 'i2c-controller' ? 'i2c' : 'spi',
        addressed: resource.sharing === 'address',
        signals: unique(graph.routes.filter((route) => route.resource === resource.id).map((route) => route.signal)),
        devices,
        usage: usage_of(resource.id)?.roles ?? [],
        status: base === 'none' && devices.length >= 2 ? sharing : base,
      };
    });

  const route_pins = (resource: string, signal: string) => graph.routes.filter((route) => route.resource === resource && route.signal === signal).flatMap((route) => route.pins);
  const users = (id: string) => unique(below(id).map((binding) => claim_of(binding.claim)?.owner ?? binding.claim));
  const uarts = graph.resources
    .filter((resource) => resource.type === 'uart-controller')
    .map((resource): InspectorUart => ({ id: resource.id, aliases: resource.aliases ?? [], rx: route_pins(resource.id, 'rx'), tx: route_pins(resource.id, 'tx'), users: users(resource.id) }));
  const usbSerialJtag = graph.resources.filter((resource) => resource.type === 'usb-serial-jtag-controller').map((resource) => ({ id: resource.id, users: users(resource.id) }));

  const dynamic_ledc = input.gaps.some((gap) => gap.code === 'dynamic-ledc-channel-unresolved');
  const timing = graph.resources
    .filter((resource) => k_timing_type.test(resource.type))
    .map((resource): InspectorTiming => {
      const consumers = below(resource.id).map((binding): Consumer => {
        const channel = graph.resources.find((item) => item.id === binding.resource);
        const is_channel = channel !== undefined && (channel.type === 'pwm-channel' || channel.type === 'ledc-channel');
        return { claim: binding.claim, reference: reference_of(binding.claim) ?? '', role: claim_of(binding.claim)?.role ?? '', resource: binding.resource, ...(is_channel ? { assignedChannel: binding.resource } : {}) };
      });
      const dynamic = (dynamic_ledc && resource.type.startsWith('ledc')) || (consumers.length > 0 && (resource.capabilities ?? []).some((capability) => k_dynamic_capability.test(capability)));
      const unresolved = analysis.gaps.some((gap) => gap.resource === resource.id || (gap.claim !== undefined && consumers.some((consumer) => consumer.claim === gap.claim)));
      return { id: resource.id, type: resource.type, consumers, allocation: dynamic ? 'dynamic-unresolved' : unresolved ? 'unresolved' : 'static' };
    });

  const resourceTraces = graph.resources
    .filter((resource) => direct(resource.id).length > 0)
    .map((resource): ResourceTrace => {
      const bindings = direct(resource.id);
      return { resource: resource.id, claims: bindings.map((binding) => binding.claim), bindings, evidence: evidence_of(resource), blockReferences: block_references(bindings.map((binding) => binding.claim)), status: status_of(resource) };
    });

  const by_id = new Map(graph.resources.map((resource) => [resource.id, resource]));
  const conflictTraces = analysis.conflicts.map((conflict): ConflictTrace => {
    const resource = by_id.get(conflict.resource);
    return {
      code: conflict.code,
      resource: conflict.resource,
      claims: conflict.claims,
      bindings: analysis.bindings.filter((binding) => conflict.claims.includes(binding.claim)),
      evidence: resource ? evidence_of(resource) : [],
      blockReferences: block_references(conflict.claims),
    };
  });

  const tally = { verified: 0, declared: 0, unknown: 0 };
  for (const item of graph.evidence) tally[item.confidence] += 1;
  const evidence_status = tally.unknown > 0 ? 'unknown' : tally.declared > 0 ? 'declared' : tally.verified > 0 ? 'verified' : 'none';

  return {
    pins,
    buses,
    uarts,
    usbSerialJtag,
    timing,
    resourceTraces,
    conflictTraces,
    gaps: [...analysis.gaps, ...input.gaps],
    counts: { resources: graph.resources.length, routes: graph.routes.length, claims: input.claims.length, bindings: analysis.bindings.length, conflicts: analysis.conflicts.length },
    coverage: {
      graph: graph.coverage,
      analysis: analysis.coverage,
      declaration: input.coverage.declaration,
      project: input.coverage.project,
      hardwareEvidence: 'source-verified-not-hardware-tested',
      hardwareValidation: 'not-tested',
      evidence: { ...tally, status: evidence_status },
    },
  };
}
