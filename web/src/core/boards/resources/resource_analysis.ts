// The resource analysis: binds each claim to a resource of the board graph, expands claims along the
// resource's routes, and compares every pair of claims that meet on a resource or one below it.
// Read-only: it reports conflicts and gaps and never changes pins, libraries or the project.

import { validate_resource_graph, type Coverage, type GraphResource, type ResourceGraph } from './resource_graph';

export type ConfigurationValue = string | number | boolean;

export interface ResourceClaim {
  id: string;
  reference: string;
  owner: string;
  resource: string;
  role: string;
  exclusive?: boolean;
  discriminator?: string;
  segment?: string;
  configuration: Record<string, ConfigurationValue>;
  signals: Record<string, string>;
}

export interface Binding {
  claim: string;
  resource: string;
  ancestors: string[];
}

export interface Conflict {
  code: 'exclusive-conflict' | 'reserved-resource' | 'route-conflict' | 'discriminator-conflict' | 'configuration-conflict';
  resource: string;
  claims: string[];
}

export interface Gap {
  code: string;
  claim?: string;
  resource?: string;
  block?: string;
}

export interface Usage {
  resource: string;
  roles: string[];
  owners: string[];
  references: string[];
}

export interface AnalysisReport {
  coverage: Coverage;
  bindings: Binding[];
  conflicts: Conflict[];
  gaps: Gap[];
  usages: Usage[];
}

export type Analysed = { ok: true; value: AnalysisReport } | { ok: false; error: string };

const k_max_claims = 4096;
const k_identifier = /^[A-Za-z0-9][A-Za-z0-9_.:/-]{0,127}$/;

function ancestors_of(resource: GraphResource, resources: Map<string, GraphResource>): string[] {
  const chain: string[] = [];
  for (let parent = resource.parent; parent !== undefined && !chain.includes(parent); parent = resources.get(parent)?.parent) chain.push(parent);
  return chain;
}

// The claims a claim adds on the pins of its resource's routes.
function route_claims(graph: ResourceGraph, claims: ResourceClaim[], gaps: Gap[]): ResourceClaim[] {
  const used = new Set(claims.map((claim) => claim.id));
  let next = 0;
  const fresh_id = () => {
    while (used.has(`binding:${next}`)) next += 1;
    used.add(`binding:${next}`);
    return `binding:${next}`;
  };
  const derived: ResourceClaim[] = [];
  for (const claim of claims) {
    const routes = graph.routes.filter((route) => route.resource === claim.resource);
    for (const signal of Object.keys(claim.signals)) {
      if (!routes.some((route) => route.signal === signal)) gaps.push({ code: 'unknown-signal', claim: claim.id, resource: claim.resource });
    }
    for (const route of routes) {
      const pin = claim.signals[route.signal] ?? (route.mode === 'fixed' ? route.pins[0] : undefined);
      if (pin === undefined || !route.pins.includes(pin)) {
        gaps.push({ code: 'unresolved-route', claim: claim.id, resource: claim.resource });
        continue;
      }
      derived.push({
        id: fresh_id(),
        reference: claim.reference,
        owner: `signal:${claim.resource}:${route.signal}`,
        resource: pin,
        role: `${claim.resource}.${route.signal}`,
        configuration: {},
        signals: {},
      });
    }
  }
  return derived;
}

function same_claim(a: ResourceClaim, b: ResourceClaim): boolean {
  return (
    a.owner === b.owner &&
    a.role === b.role &&
    a.resource === b.resource &&
    a.discriminator === b.discriminator &&
    a.segment === b.segment &&
    JSON.stringify(Object.entries(a.configuration).sort()) === JSON.stringify(Object.entries(b.configuration).sort())
  );
}

function pair_verdict(resource: GraphResource, a: ResourceClaim, b: ResourceClaim, graph: ResourceGraph, gaps: Gap[]): Conflict['code'] | null {
  const direct_a = a.resource === resource.id;
  const direct_b = b.resource === resource.id;
  let verdict: Conflict['code'] | null = null;
  if ((direct_a && a.exclusive) || (direct_b && b.exclusive) || (direct_a && direct_b && resource.sharing === 'exclusive')) verdict = 'exclusive-conflict';
  if (direct_a && direct_b && (resource.sharing === 'address' || resource.sharing === 'selector')) {
    const needs_segment = resource.sharing === 'address';
    if (a.discriminator === undefined || b.discriminator === undefined || (needs_segment && (a.segment === undefined || b.segment === undefined))) {
      gaps.push({ code: 'missing-discriminator-or-segment', resource: resource.id });
    } else if (a.discriminator === b.discriminator && (!needs_segment || a.segment === b.segment)) {
      verdict = 'discriminator-conflict';
    }
  }
  if (resource.sharing === 'configuration' && (resource.configurationKeys ?? []).length === 0) gaps.push({ code: 'missing-configuration-policy', resource: resource.id });
  for (const key of resource.configurationKeys ?? []) {
    if (!Object.hasOwn(a.configuration, key) || !Object.hasOwn(b.configuration, key)) gaps.push({ code: 'unknown-configuration', resource: resource.id });
    else if (String(a.configuration[key]) !== String(b.configuration[key])) verdict = 'configuration-conflict';
  }
  if (direct_a && direct_b) {
    for (const route of graph.routes.filter((each) => each.resource === resource.id)) {
      const pin_a = a.signals[route.signal];
      const pin_b = b.signals[route.signal];
      if (pin_a !== undefined && pin_b !== undefined && pin_a !== pin_b) verdict = 'route-conflict';
    }
  }
  return verdict;
}

/** The analysis of the claims on the graph; `gapCount` counts the block-level gaps found before. */
export function analyse_resources(graph_value: unknown, input: readonly ResourceClaim[], gapCount: number): Analysed {
  const checked = validate_resource_graph(graph_value);
  if (!checked.ok) return checked;
  if (input.length > k_max_claims) return { ok: false, error: 'resource_claim.limit' };
  const graph = checked.value;
  const gaps: Gap[] = gapCount > 0 ? [{ code: 'missing-declarations' }] : [];
  const claims = [...input, ...route_claims(graph, [...input], gaps)];
  const ids = new Set<string>();
  for (const claim of claims) {
    if (!k_identifier.test(claim.id) || ids.has(claim.id)) return { ok: false, error: 'resource_claim.id' };
    ids.add(claim.id);
  }
  const resources = new Map(graph.resources.map((resource) => [resource.id, resource]));
  const evidence = new Map(graph.evidence.map((item) => [item.id, item]));
  const bindings: Binding[] = [];
  const conflicts: Conflict[] = [];
  const bound: { claim: ResourceClaim; chain: string[] }[] = [];
  for (const claim of claims) {
    const resource = resources.get(claim.resource);
    if (!resource) {
      gaps.push({ code: 'unbound-resource', claim: claim.id, resource: claim.resource });
      continue;
    }
    const ancestors = ancestors_of(resource, resources);
    bindings.push({ claim: claim.id, resource: resource.id, ancestors });
    bound.push({ claim, chain: [resource.id, ...ancestors] });
    if (resource.sharing === 'unknown' || resource.evidence.length === 0) gaps.push({ code: 'resource-coverage', claim: claim.id, resource: resource.id });
    if (resource.evidence.some((id) => evidence.get(id)?.confidence === 'unknown')) gaps.push({ code: 'unknown-evidence', claim: claim.id, resource: resource.id });
    if ((resource.sharing === 'address' || resource.sharing === 'selector') && (claim.discriminator === undefined || (resource.sharing === 'address' && claim.segment === undefined))) {
      gaps.push({ code: 'missing-discriminator-or-segment', claim: claim.id, resource: resource.id });
    }
    if (resource.sharing === 'configuration' && (resource.configurationKeys ?? []).length === 0) gaps.push({ code: 'missing-configuration-policy', claim: claim.id, resource: resource.id });
    for (const key of resource.configurationKeys ?? []) {
      if (!Object.hasOwn(claim.configuration, key)) gaps.push({ code: 'unknown-configuration', claim: claim.id, resource: resource.id });
    }
    if (resource.reserved) conflicts.push({ code: 'reserved-resource', resource: resource.id, claims: [claim.id] });
  }
  for (const resource of graph.resources) {
    const meeting = bound.filter((entry) => entry.chain.includes(resource.id)).map((entry) => entry.claim);
    for (let i = 0; i < meeting.length; i += 1) {
      for (let j = i + 1; j < meeting.length; j += 1) {
        if (same_claim(meeting[i], meeting[j])) continue;
        const verdict = pair_verdict(resource, meeting[i], meeting[j], graph, gaps);
        if (verdict) conflicts.push({ code: verdict, resource: resource.id, claims: [meeting[i].id, meeting[j].id] });
      }
    }
  }
  const usages: Usage[] = [];
  for (const resource of graph.resources) {
    const direct = bound.filter((entry) => entry.claim.resource === resource.id).map((entry) => entry.claim);
    if (direct.length === 0) continue;
    const unique = (values: string[]) => [...new Set(values)];
    usages.push({ resource: resource.id, roles: unique(direct.map((c) => c.role)), owners: unique(direct.map((c) => c.owner)), references: unique(direct.map((c) => c.reference)) });
  }
  const coverage: Coverage = graph.resources.length === 0 ? 'unknown' : graph.coverage === 'full' && gaps.length > 0 ? 'partial' : graph.coverage;
  return { ok: true, value: { coverage, bindings, conflicts, gaps, usages } };
}
