import { describe, expect, it } from 'vitest';
import { SaveCoalescer } from './save_coalescer';
import { json_text, save_command, saved_state_fingerprint, type SaveContent } from './saved_state';

const content: SaveContent = {
  workspace: { blocks: { blocks: [{ type: 'a', x: 1 }] } },
  buildTarget: null,
  board: 'arduino:avr:uno',
  boardPackageId: 'arduino:avr',
  options: { cpu: 'atmega328p' },
  code: 'void setup() {}',
};

describe('saved state fingerprint', () => {
  it('ignores key order at every level and sees every change', () => {
    const { code: _code, ...state } = content;
    const reordered = { options: { cpu: 'atmega328p' }, boardPackageId: 'arduino:avr', board: 'arduino:avr:uno', buildTarget: null, workspace: { blocks: { blocks: [{ x: 1, type: 'a' }] } } };
    expect(saved_state_fingerprint(reordered)).toBe(saved_state_fingerprint(state));
    expect(saved_state_fingerprint({ ...state, options: { cpu: 'atmega168' } })).not.toBe(saved_state_fingerprint(state));
    expect(saved_state_fingerprint({ ...state, workspace: { blocks: { blocks: [{ type: 'a', x: 2 }] } } })).not.toBe(saved_state_fingerprint(state));
  });

  it('follows the handwritten text of the source record, not the editing mode', () => {
    const { code: _code, ...state } = content;
    const generated = 'void setup() {}\nvoid loop() {}\n';
    const with_source = (record: Record<string, unknown>) => ({ ...state, workspace: { ...(state.workspace as object), zarnSource: { version: 1, generatedBase: generated, ...record } } });
    const rows: [string, ReturnType<typeof with_source>, ReturnType<typeof with_source>, boolean][] = [
      ['source mode entered, nothing typed', with_source({ mode: 'blocks', code: generated }), with_source({ mode: 'source', code: generated }), true],
      ['no record, then source mode with nothing typed', { ...state } as ReturnType<typeof with_source>, with_source({ mode: 'source', code: generated }), true],
      ['back to blocks with the typed text kept', with_source({ mode: 'source', code: `${generated}// x\n` }), with_source({ mode: 'blocks', code: `${generated}// x\n` }), true],
      ['a line typed in source mode', with_source({ mode: 'source', code: generated }), with_source({ mode: 'source', code: `${generated}// x\n` }), false],
      ['generated code waiting to be merged', with_source({ mode: 'source', code: generated }), with_source({ mode: 'source', code: generated, pendingGenerated: `${generated}// y\n` }), false],
    ];
    for (const [name, before, after, same] of rows) expect(saved_state_fingerprint(after) === saved_state_fingerprint(before), name).toBe(same);
  });
});

// The recursive forms the texts must stay identical to: saved files and fingerprints compare as text.
function sorted(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sorted);
  if (typeof value !== 'object' || value === null) return value;
  const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return Object.fromEntries(entries.map(([key, inner]) => [key, sorted(inner)]));
}

describe('JSON text', () => {
  it('is the text of JSON.stringify, keys sorted or not', () => {
    const cases: [string, unknown][] = [
      ['a save', content],
      ['empty containers', { a: {}, b: [], c: [[], [{}]], d: '' }],
      ['integer-like keys', { b: 1, 10: 'x', 9: 'y', a: { '2': true, '01': false, '1': null } }],
      ['texts to escape', { 'q"uote': 'line\nbreak\t"\\', 'é': '\u2028\u0000\ud800', '': 'empty key' }],
      ['numbers', [0, -0, 1.5, -3e-7, 1e21, Number.NaN, Number.POSITIVE_INFINITY, Number.MAX_SAFE_INTEGER]],
      ['members that JSON leaves out', { a: undefined, b: () => 1, c: [undefined, () => 1, null], d: 'kept' }],
      ['a sparse array', [1, , 3]],
      ['a workspace', { blocks: { languageVersion: 0, blocks: [{ type: 'controls_loop_custom', id: 'l', x: 0, y: 0, inputs: { DO: { block: { type: 'control_delay', id: 'd', fields: { UNIT: 'MS' }, next: { block: { type: 'b' } } } } } }] }, variables: [{ name: 'n', id: 'v' }] }],
    ];
    for (const [name, value] of cases) {
      expect(json_text(value), name).toBe(JSON.stringify(value));
      expect(json_text(value, true), name).toBe(JSON.stringify(sorted(value)));
    }
    const { code: _code, ...state } = content;
    expect(saved_state_fingerprint(state)).toBe(JSON.stringify(sorted(state)));
  });

  it('writes a chain of 5000 blocks nested one in the next', () => {
    const length = 5000;
    const top: Record<string, unknown> = { type: 't', id: 'b0' };
    let last = top;
    for (let index = 1; index < length; index += 1) {
      const block = { type: 't', id: `b${index}` };
      last.next = { block };
      last = block;
    }
    let expected = '';
    for (let index = 0; index < length - 1; index += 1) expected += `{"id":"b${index}","next":{"block":`;
    expected += `{"id":"b${length - 1}","type":"t"}`;
    expected += '},"type":"t"}'.repeat(length - 1);
    const state = { workspace: { blocks: { blocks: [top] } }, buildTarget: null, board: 'b', boardPackageId: 'p', options: {} };
    expect(saved_state_fingerprint(state)).toBe(`{"board":"b","boardPackageId":"p","buildTarget":null,"options":{},"workspace":{"blocks":{"blocks":[${expected}]}}}`);
    let own = '';
    for (let index = 0; index < length - 1; index += 1) own += `{"type":"t","id":"b${index}","next":{"block":`;
    own += `{"type":"t","id":"b${length - 1}"}${'}}'.repeat(length - 1)}`;
    expect(save_command('/p/folder', { ...state, code: '' }).args.blocklyXml).toBe(`{"blocks":{"blocks":[${own}]}}`);
  });
});

describe('save command', () => {
  it.each([
    ['/p/Blinky/Blinky.zarn', 'save_project_as'],
    ['/p/Old.DOVREL', 'save_project_as'],
    ['/p/folder-project', 'save_project'],
  ])('saves %s with %s', (path, command) => {
    const saved = save_command(path, content);
    expect(saved.command).toBe(command);
    expect(saved.args).toMatchObject({ code: content.code, board: 'arduino:avr:uno', options: '{"cpu":"atmega328p"}', blockPackageInventory: [] });
    expect('buildTarget' in saved.args).toBe(false);
  });

  it('writes a document project onto itself and keeps its build target', () => {
    const saved = save_command('/p/B.zarn', { ...content, buildTarget: '{"kind":"x"}' });
    expect(saved.args).toMatchObject({ targetPath: '/p/B.zarn', sourcePath: '/p/B.zarn', buildTarget: '{"kind":"x"}' });
    expect(JSON.parse(saved.args.xml as string)).toEqual(content.workspace);
  });
});

describe('save coalescer', () => {
  it('turns three requests during a slow save into exactly two saves that share the result', async () => {
    const releases: (() => void)[] = [];
    let saves = 0;
    const coalescer = new SaveCoalescer(async () => {
      saves += 1;
      await new Promise<void>((resolve) => releases.push(resolve));
      return saves;
    });
    const first = coalescer.request();
    const more = [coalescer.request(), coalescer.request(), coalescer.request()];
    releases.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(saves).toBe(2);
    releases.shift()!();
    expect(await Promise.all([first, ...more])).toEqual([2, 2, 2, 2]);
    expect(coalescer.busy).toBe(false);
    const later = coalescer.request();
    releases.shift()!();
    expect(await later).toBe(3);
  });

  it('lets a failed save reject every waiting request and accepts new ones afterwards', async () => {
    let fail = true;
    const coalescer = new SaveCoalescer(async () => {
      if (fail) throw new Error('disk full');
      return 'ok';
    });
    await expect(coalescer.request()).rejects.toThrow('disk full');
    fail = false;
    await expect(coalescer.request()).resolves.toBe('ok');
  });
});
