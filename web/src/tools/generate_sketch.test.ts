import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, describe, expect, it } from 'vitest';

import { runGenerateSketch } from './generate_sketch';

const dir = mkdtempSync(join(tmpdir(), 'generate-sketch-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function saved(name: string, content: string): string {
  const path = join(dir, name);
  writeFileSync(path, content);
  return path;
}

const analogRead = (pin: string) =>
  JSON.stringify({
    blocks: {
      languageVersion: 0,
      blocks: [{ type: 'serial_print', id: 'p', inputs: { MSG: { block: { type: 'io_analog_read', id: 'r', inputs: { PIN: { shadow: { type: 'board_pin_selector', fields: { PIN: pin } } } } } } } }],
    },
    zarnBreakpoints: { ids: [] },
  });

describe('generate-sketch tool', () => {
  it('prints the sketch for the chosen board', () => {
    const result = runGenerateSketch(['--board', 'arduino:avr:mega', saved('a.json', analogRead('A15'))]);
    expect(result.exitCode).toBe(0);
    expect(result.stdout).toContain('Serial.println(analogRead(A15));');
    expect(result.stdout.endsWith('}\n')).toBe(true);
  });

  it('prints the source map instead with --source-map', () => {
    const result = runGenerateSketch(['--source-map', saved('b.json', analogRead('A0'))]);
    const map = JSON.parse(result.stdout);
    expect(map.schema).toBe('zarn-sourcemap');
    expect(map.mappings.some((m: { blockId: string; confidence: string }) => m.blockId === 'p' && m.confidence === 'exact')).toBe(true);
  });

  it('exits 1 with the generator error text', () => {
    const result = runGenerateSketch([saved('c.json', analogRead('__ZARN_PIN_UNDECLARED__'))]);
    expect(result).toEqual({ exitCode: 1, stdout: '', stderr: '当前板卡没有可生成的可信引脚：__ZARN_PIN_UNDECLARED__\n' });
    expect(runGenerateSketch([saved('d.json', '{ not json')]).exitCode).toBe(1);
  });

  it('shows its usage for wrong arguments', () => {
    for (const argv of [[], ['--board'], ['--bogus', 'x.json'], ['a.json', 'b.json']]) {
      expect(runGenerateSketch(argv).exitCode, argv.join(' ')).toBe(2);
    }
  });
});
