import { describe, expect, it } from 'vitest';
import { system_boards, type BoardRecord } from './catalogue';
import { k_default_passport_filters, passport_filters_admit, passport_filters_are_default, type PassportFilters } from './passport_filters';
import { passport_facts, type InstalledCoreVersions } from './passport_view';

const uno = system_boards().find((item) => item.fqbn === 'arduino:avr:uno')!;
const board = (id: string, fields: Partial<BoardRecord>): BoardRecord => ({
  ...uno,
  id,
  is_custom: true,
  usable: true,
  arduino_core: { package: 'arduino:avr', recommended_version: '1.8.7' },
  quality_report: { status: 'passed' },
  passport: { certification_status: 'compile_certified', profiles: [{ status: 'compile_passed' }] },
  ...fields,
});

const boards = [
  board('certified', {}),
  board('on-device', { passport: { certification_status: 'device_verified', profiles: [{ status: 'device_verified', evidence: { device_model: 'Uno R3' } }] } }),
  board('expired', { passport: { certification_status: 'expired', invalidated_reasons: ['core_version_changed'] } }),
  board('older-core', { arduino_core: { package: 'arduino:avr', recommended_version: '1.8.6' } }),
  board('core-too-old', { arduino_core: { package: 'arduino:avr', recommended_version: '1.8.8', min_version: '1.8.8' } }),
  uno,
];
const installed: InstalledCoreVersions = { 'arduino:avr': '1.8.7' };

describe('passport filters', () => {
  it.each<[string, Partial<PassportFilters>, string[]]>([
    ['the defaults keep every board', {}, boards.map((item) => item.id)],
    ['verified on a device', { deviceVerified: true }, ['on-device']],
    ['a usable environment, warnings included', { environmentUsable: true }, ['certified', 'on-device', 'expired', 'older-core', 'arduino:avr:uno']],
    ['the recommended core', { recommendedCore: true }, ['certified', 'on-device', 'expired']],
    ['expired certifications hidden', { showExpired: false }, ['certified', 'on-device', 'older-core', 'core-too-old', 'arduino:avr:uno']],
    ['all together', { deviceVerified: true, environmentUsable: true, recommendedCore: true, showExpired: false }, ['on-device']],
  ])('%s', (_name, changes, kept) => {
    const filters = { ...k_default_passport_filters, ...changes };
    expect(boards.filter((item) => passport_filters_admit(filters, passport_facts(item, installed))).map((item) => item.id)).toEqual(kept);
    expect(passport_filters_are_default(filters)).toBe(Object.keys(changes).length === 0);
  });

  it('reads the facts the details show', () => {
    const facts = passport_facts(boards[1], installed);
    expect(facts).toMatchObject({ deviceModels: ['Uno R3'], deviceVerified: true, isExpired: false, usesRecommendedCore: true, completeFqbns: ['arduino:avr:uno'] });
    expect(passport_facts(boards[2], installed)).toMatchObject({ isExpired: true, expirationReasonCodes: ['core_version_changed'] });
    // While the installed cores are read, no core counts as the recommended one.
    expect(passport_facts(boards[0], null).usesRecommendedCore).toBe(false);
  });
});
