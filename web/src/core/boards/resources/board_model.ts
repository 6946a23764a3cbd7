// What a board model builder answers for one resolved identity: nothing, or the resource graph with
// the lookup maps the resource analysis and the compiler observation read.

import type { Checked, GraphEvidence, ResolvedIdentity, ResourceGraph } from './resource_graph';

export interface NotApplicableModel {
  status: 'not-applicable';
  reason: 'unverified-resolved-identity';
}

export interface SerialDefault {
  resource: string;
  transport: 'uart' | 'usb-serial-jtag' | 'usb-otg';
  rx?: string;
  tx?: string;
}

export interface LedcSummary {
  groups: number;
  channelsPerGroup: number;
  totalChannels: number;
  timersPerGroup: number;
  maxResolution: number;
  allocation: string;
}

export interface ReadyModel {
  status: 'ready';
  identity: ResolvedIdentity;
  resource_graph: ResourceGraph;
  pwm: Record<string, string>;
  adc: Record<string, string>;
  dac?: Record<string, string>;
  serial?: Record<string, string>;
  serialDefaults?: Record<string, SerialDefault>;
  defaultSerial?: string;
  ledc?: LedcSummary;
  coreDependencies: Record<string, unknown>;
  boardExposure?: Record<string, unknown>;
  metadata?: { defaultSerial: string; serialDefaults: Record<string, SerialDefault> };
}

export type BoardModel = NotApplicableModel | ReadyModel;

export const k_not_applicable: NotApplicableModel = { status: 'not-applicable', reason: 'unverified-resolved-identity' };

/**
 * A released source file or official page named as evidence. A file whose digest is not recorded
 * counts as declared only: nothing here has checked it against the release.
 */
export interface SourceItem {
  id: string;
  path: string;
  sha256: string;
  description?: string;
  page?: boolean;
}

export function file_evidence(item: SourceItem): GraphEvidence {
  const suffix = item.description ? `; ${item.description}` : '';
  if (item.sha256) return { id: item.id, source: item.path, locator: `sha256:${item.sha256}${suffix}`, confidence: 'verified' };
  if (item.page) return { id: item.id, source: item.path, locator: `official-source${suffix}`, confidence: 'verified' };
  return { id: item.id, source: item.path, locator: `declared-source${suffix}`, confidence: 'declared' };
}

export function document_evidence(id: string, reference: string, locator: string): GraphEvidence {
  return { id, source: reference, locator, confidence: 'verified' };
}

export type ModelResult = Checked<BoardModel>;
