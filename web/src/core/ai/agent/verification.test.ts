import { describe, expect, it } from 'vitest';

import { contract_sha256, validate_acceptance_plan } from '../behavior/acceptance_plan';
import type { BehaviorResult, Check } from '../behavior/simulation';
import { requirement_status } from './verification';

const plan = validate_acceptance_plan({
  version: 1,
  requirements: [
    { id: 'led', text: 'D13 blinks', method: 'simulation' },
    { id: 'wiring', text: 'wired right', method: 'hardware' },
  ],
  scenarios: [
    {
      id: 's',
      name: 's',
      durationMs: 1000,
      inputs: [],
      assertions: [
        { id: 'a1', requirement: 'led', kind: 'edges', pin: 'D13', fromMs: 0, toMs: 1000, min: 3, max: 5 },
        { id: 'a2', requirement: 'led', kind: 'pin', pin: 'D13', atMs: 10, value: 1 },
      ],
    },
  ],
});
const check = (id: string, ok: boolean): Check => ({ scenario: 's', id, requirement: 'led', ok, expected: '', actual: '' });
const result = (checks: Check[], change: Partial<BehaviorResult> = {}): BehaviorResult => ({
  status: checks.every((entry) => entry.ok) ? 'passed' : 'failed',
  contractSha256: contract_sha256(plan),
  sourceSha256: '',
  firmwareSha256: '',
  fqbn: 'arduino:avr:uno',
  elapsedMs: 1,
  checks,
  engine: 'avr8js-0.21.1',
  hardware: false,
  ...change,
});

describe('the status of a requirement', () => {
  it('passes only when every assertion of it was checked and held', () => {
    const rows: [string, BehaviorResult | null, string][] = [
      ['no check yet', null, 'unverified'],
      ['all held', result([check('a1', true), check('a2', true)]), 'passed'],
      ['one failed', result([check('a1', true), check('a2', false)]), 'failed'],
      ['one not checked', result([check('a1', true)]), 'unverified'],
      ['unsupported', result([check('a1', true), check('a2', true)], { status: 'unsupported' }), 'unverified'],
      ['another contract', result([check('a1', true), check('a2', true)], { contractSha256: 'other' }), 'unverified'],
    ];
    for (const [name, behavior, status] of rows) {
      expect(requirement_status(plan, behavior).map((requirement) => requirement.status), name).toEqual([status, 'unverified']);
    }
  });
});
