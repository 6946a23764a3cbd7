import { beforeAll, describe, expect, it } from 'vitest';

import { sha256_hex } from '../core/hash/sha256';
import { build_source_map, read_sketch_alias } from '../core/source_map/source_map';
import { createBoardGenerator, loadWorkspace, prepareBlocks } from './arduino';
import { attachBlockContext, blockPresentations } from './source_map_context';
import type { MappableIssue } from './source_map_context';

beforeAll(() => prepareBlocks());

const write = (id: string, pin: string, next?: object) => ({
  type: 'io_digital_write',
  id,
  inputs: { PIN: { shadow: { type: 'board_pin_selector', fields: { PIN: pin } } } },
  ...(next ? { next: { block: next } } : {}),
});

function generated() {
  const workspace = loadWorkspace({
    blocks: { languageVersion: 0, blocks: [{ type: 'controls_loop_custom', id: 'loop', inputs: { DO: { block: write('w1', '12', write('w2', '13')) } } }] },
  });
  const code = createBoardGenerator().workspaceToCode(workspace);
  return { workspace, code, map: build_source_map(code, 'sketch.ino') };
}

const lineOf = (code: string, text: string) => code.split('\n').findIndex((line) => line.includes(text)) + 1;

describe('block presentations', () => {
  it('names each mapped block with its place in the flow', () => {
    const { workspace, map } = generated();
    const byId = (id: string, section: string) => blockPresentations(workspace, map, 'zh-CN').find((p) => p.blockId === id && p.section === section);
    expect(byId('w2', 'loop')?.flowPosition).toMatch(/^主循环 · “.+”内第 2 项$/);
    expect(byId('w2', 'loop')?.label).toContain('13');
    expect(byId('loop', 'loop')?.flowPosition).toBe('主循环');
    expect(blockPresentations(workspace, map, 'en-US').find((p) => p.blockId === 'w1' && p.section === 'loop')?.flowPosition).toMatch(
      /^Loop · item #1 inside ".+"$/,
    );
  });
});

describe('block context of compile issues', () => {
  const path = '/tmp/build/sketch/Blink.ino';
  function request(code: string, map: ReturnType<typeof build_source_map>, presentations: ReturnType<typeof blockPresentations>) {
    // The core's path digest is of the path with its ASCII letters lower-cased.
    const alias = read_sketch_alias({ schemaVersion: 1, status: 'trusted', runId: 'r1', sourceSha256: map.codeSha256, basename: 'Blink.ino', pathSha256: sha256_hex(path.toLowerCase()) });
    return { map, compileCode: code, currentCode: code, runId: 'r1', alias, presentations, language: 'zh-CN' as const };
  }

  it('attaches the block of the issue line through the trusted alias', () => {
    const { workspace, code, map } = generated();
    const line = lineOf(code, 'digitalWrite(13');
    const issues: MappableIssue[] = [
      { sourceLine: line, sourceFile: `${path}.cpp` },
      { sourceLine: line, rawDiagnostic: `${path}:${line}:5: error: boom` },
      { sourceLine: null },
    ];
    const [a, b, c] = attachBlockContext(issues, request(code, map, blockPresentations(workspace, map, 'zh-CN')));
    expect(a.blockContext).toMatchObject({ blockId: 'w2', blockType: 'io_digital_write', section: 'loop', sourceLine: line, confidence: 'exact' });
    expect(a.blockContext?.flowLocation).toMatch(new RegExp(`内第 2 项 · 源码第 ${line} 行$`));
    expect(b.blockContext?.blockId).toBe('w2');
    expect(c.blockContext).toBeUndefined();
  });

  it('attaches nothing once the shown code changed', () => {
    const { workspace, code, map } = generated();
    const issue: MappableIssue = { sourceLine: lineOf(code, 'digitalWrite(13'), sourceFile: path };
    const [result] = attachBlockContext([issue], { ...request(code, map, blockPresentations(workspace, map)), currentCode: `${code}\n` });
    expect(result.blockContext).toBeUndefined();
  });
});
