// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { canonical_json, count_blocks, inspect_workspace } from './inspect';

const known = (type: string) => ['controls_loop_custom', 'serial_print', 'text', 'math_number', 'controls_if'].includes(type);
const xmlParser = new DOMParser();

describe('workspace inspection', () => {
  it('finds unknown types in roots, inputs, shadows, next and hidden extra state', () => {
    const state = {
      blocks: {
        languageVersion: 0,
        blocks: [
          {
            type: 'controls_loop_custom',
            inputs: {
              DO: { block: { type: 'serial_print', inputs: { MSG: { shadow: { type: 'fancy_text' } } }, next: { block: { type: 'servo_go' } } } },
            },
          },
          { type: 'servo_go', extraState: { items: [{ type: 'lamp_on' }] } },
          { type: 'text', 'odd-member': { type: 'lamp_on' } },
        ],
      },
    };
    const result = inspect_workspace(JSON.stringify(state), known);
    expect(result.loadDecision).toBe('read-only-protection');
    expect(result.occurrences).toEqual([
      { type: 'fancy_text', path: '$.blocks.blocks[0].inputs.DO.block.inputs.MSG.shadow', source: 'shadow', nodeKind: 'shadow' },
      { type: 'servo_go', path: '$.blocks.blocks[0].inputs.DO.block.next.block', source: 'next', nodeKind: 'block' },
      { type: 'servo_go', path: '$.blocks.blocks[1]', source: 'root', nodeKind: 'block' },
      { type: 'lamp_on', path: '$.blocks.blocks[1].extraState.items[0]', source: 'extraState', nodeKind: 'block' },
      { type: 'lamp_on', path: '$.blocks.blocks[2]["odd-member"]', source: 'extraState', nodeKind: 'block' },
    ]);
    expect(result.unknownTypeNames).toEqual(['fancy_text', 'servo_go', 'lamp_on']);
    expect(result.unknownTypes[1]).toMatchObject({ type: 'servo_go', count: 2, sources: ['next', 'root'] });
    expect(result.canOverwriteSource).toBe(false);
    expect(count_blocks(state)).toBe(6);
  });

  it('walks a chain of 20,000 blocks, which no stack holds as recursion, and finds the unknown block at its end', () => {
    const links = 20_000;
    // Written by hand: the writer of the standard library recurses too.
    const chain = `${'{"type":"serial_print","next":{"block":'.repeat(links)}{"type":"lamp_on"}${'}}'.repeat(links)}`;
    const text = `{"blocks":{"languageVersion":0,"blocks":[{"type":"controls_loop_custom","inputs":{"DO":{"block":${chain}}}}]}}`;
    const result = inspect_workspace(text, known);
    expect(result.occurrences).toHaveLength(1);
    expect(result.occurrences[0]).toMatchObject({ type: 'lamp_on', source: 'next', nodeKind: 'block' });
    expect(result.occurrences[0].path).toBe(`$.blocks.blocks[0].inputs.DO.block${'.next.block'.repeat(links)}`);
    expect(count_blocks(result.state)).toBe(links + 2);
  });

  it('keeps the raw text and hashes it; the same object in any member order gives the same canonical text', () => {
    const text = '\ufeff{"blocks":{"blocks":[{"type":"text"}]}}';
    const result = inspect_workspace(text, known);
    expect(result).toMatchObject({ format: 'json', loadDecision: 'normal', unknownBlockCount: 0 });
    expect(result.rawWorkspace.serialized).toBe(text);
    expect(result.rawWorkspace.utf8ByteLength).toBe(new TextEncoder().encode(text).length);
    const a = inspect_workspace({ b: 1, a: { d: undefined, c: [2, { z: 1, y: 2 }] } }, known);
    const b = inspect_workspace({ a: { c: [2, { y: 2, z: 1 }] }, b: 1 }, known);
    expect(a.rawWorkspace.serialized).toBe('{"a":{"c":[2,{"y":2,"z":1}]},"b":1}');
    expect(a.rawWorkspace.sha256).toBe(b.rawWorkspace.sha256);
  });

  it('refuses cycles and big integers in canonical text', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => canonical_json(cyclic)).toThrow('Blockly JSON workspace contains a cycle');
    expect(() => canonical_json({ n: 1n })).toThrow('Blockly JSON workspace cannot contain bigint values');
  });

  it('inspects older XML workspaces with element paths and sources', () => {
    const xml =
      '<xml xmlns="https://developers.google.com/blockly/xml"><block type="controls_if"><value name="IF0"><block type="gizmo"></block></value>' +
      '<mutation><block type="hidden_one"/></mutation><next><shadow type="math_number"/></next></block><block type="gizmo"/></xml>';
    const result = inspect_workspace(xml, known, { xmlParser });
    expect(result.format).toBe('xml');
    expect(result.occurrences).toEqual([
      { type: 'gizmo', path: '/xml[1]/block[1]/value[1]/block[1]', source: 'input', nodeKind: 'block' },
      { type: 'hidden_one', path: '/xml[1]/block[1]/mutation[1]/block[1]', source: 'mutation', nodeKind: 'block' },
      { type: 'gizmo', path: '/xml[1]/block[2]', source: 'root', nodeKind: 'block' },
    ]);
    expect(() => inspect_workspace('<xml><block', known, { xmlParser })).toThrow('Blockly XML workspace is malformed');
  });
});
