import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { acceleration_evidence } from './acceleration_evidence';

const zh = translator('zh-CN');

describe('acceleration_evidence', () => {
  it.each([
    ['the exact target and core', 'arduino:avr:uno', '1.8.8', 'covered'],
    ['a board completed to its default options', 'arduino:avr:nano', '1.8.6', 'covered'],
    ['another core version of the board', 'arduino:avr:uno', '1.8.7', 'other-versions'],
    ['another configuration of the board', 'arduino:avr:nano:cpu=atmega168', '1.8.8', 'other-versions'],
    ['an unknown core version', 'esp32:esp32:esp32s3', undefined, 'other-versions'],
    ['a board without evidence', 'arduino:avr:zarn', '1.8.6', 'none'],
    ['a platform without evidence', 'rp2040:rp2040:pico', '3.7.2', 'none'],
  ])('%s', (_name, fqbn, version, status) => {
    expect(acceleration_evidence(fqbn, version, zh).status).toBe(status);
  });

  it('names the versions the evidence holds', () => {
    expect(acceleration_evidence('arduino:avr:uno', '1.8.7', zh)).toMatchObject({ label: '提速资格待验证', versions: ['1.8.6', '1.8.8'] });
    expect(acceleration_evidence('arduino:avr:uno', '1.8.7', zh).detail).toContain('1.8.6、1.8.8');
  });
});
