import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { webcrypto } from 'node:crypto';
import {
  captured_state,
  change_items,
  checkpoint_input,
  checkpoint_change,
  type CheckpointContent,
  count_blocks_in,
  count_workspace_blocks,
  change_summary,
  compare_blocks,
  full_state_hash,
  full_state_text,
  offered_draft,
  read_checkpoint_list,
  recovered_file_name,
  restore_board_switch,
  size_text,
  type CapturedState,
  type CheckpointSummary,
  type RecoveryBaseline,
  type RecoveryDraftSummary,
} from './recovery_state';

const pick = translator('zh-CN');

const state: CapturedState = {
  workspaceJson: '{"blocks":{}}',
  code: 'void loop(){}\n\t"注"\u0001',
  board: ' arduino:avr:uno ',
  boardPackageId: ' ',
  fqbn: 'arduino:avr:uno',
  options: '{}',
  buildTarget: null,
  blockCount: 0,
};

describe('full state', () => {
  it('is the compact array the core hashes, the package falling back to the trimmed board', async () => {
    expect(full_state_text(state)).toBe(
      '["recovery-draft-full-state-v1","{\\"blocks\\":{}}","void loop(){}\\n\\t\\"注\\"\\u0001","arduino:avr:uno","arduino:avr:uno","arduino:avr:uno","{}"]',
    );
    expect(full_state_text({ ...state, buildTarget: '' }).endsWith(',"{}",""]')).toBe(true);
    expect(await full_state_hash(state, pick, webcrypto.subtle as SubtleCrypto)).toMatch(/^sha256:[0-9a-f]{64}$/);
    await expect(full_state_hash(state, pick, null)).rejects.toThrow('当前运行环境不支持恢复稿 SHA-256 校验');
    await expect(full_state_hash(state, translator('en-US'), null)).rejects.toThrow('This environment cannot compute the SHA-256 digest of recovery drafts');
  });
});

describe('the offered draft', () => {
  const baseline: RecoveryBaseline = { projectPath: '/p', projectId: 'id', sha256: 'sha256:aa', modifiedAt: '2026-03-01T10:00:00.000Z', byteSize: 2 };
  const draft = (id: string, createdAt: string, changes: Partial<RecoveryDraftSummary> = {}): RecoveryDraftSummary => ({
    schemaVersion: 1,
    id,
    projectId: 'id',
    projectPath: '/p',
    projectName: 'p',
    createdAt,
    diskBaselineHash: 'sha256:aa',
    diskBaselineModifiedAt: null,
    fullStateHash: `sha256:${id}`,
    board: 'b',
    fqbn: 'b',
    boardPackageId: 'b',
    options: '{}',
    buildTarget: null,
    byteSize: 1,
    ...changes,
  });
  it('is the newest draft of this baseline that holds other work and is newer than the file', () => {
    const rows: Array<[RecoveryDraftSummary[], string | null]> = [
      [[draft('a', '2026-03-01T10:00:01.000Z'), draft('b', '2026-03-01T10:00:02.000Z')], 'b'],
      [[draft('a', '2026-03-01T10:00:01.000Z'), draft('b', '2026-03-01T10:00:01.000Z')], 'b'],
      [[draft('a', '2026-03-01T09:59:59.000Z')], null],
      [[draft('a', '2026-03-01T10:00:01.000Z', { diskBaselineHash: 'sha256:bb' })], null],
      [[draft('a', '2026-03-01T10:00:01.000Z', { schemaVersion: 2 })], null],
      [[draft('current', '2026-03-01T10:00:01.000Z')], null],
    ];
    for (const [drafts, offered] of rows) expect(offered_draft(drafts, baseline, 'sha256:current')?.id ?? null).toBe(offered);
    // Without a time on disk the draft's own baseline time decides.
    const timeless = { ...baseline, modifiedAt: null };
    expect(offered_draft([draft('a', '2026-03-01T10:00:01.000Z', { diskBaselineModifiedAt: '2026-03-01T11:00:00Z' })], timeless, 'x')).toBeNull();
  });
});

describe('what changed', () => {
  it('names blocks, source, board, target and options, two at a time', () => {
    const draft = { ...state, workspaceJson: '{"blocks":{"blocks":[{"type":"a"}]}}', code: `${state.code}\nx`, board: 'arduino:avr:nano', fqbn: 'arduino:avr:nano', options: '{"b":"1","a":"2"}' };
    const items = change_items({ ...state, options: '{"a":"2"}' }, draft, pick);
    expect(items).toEqual(['积木数量 0 → 1（+1）', '生成源码 2 → 3 行（+1）', '板卡由  arduino:avr:uno  改为 arduino:avr:nano', '编译目标（FQBN）有变化', '板卡编译选项有调整']);
    expect(change_summary(items, pick)).toBe('积木数量 0 → 1（+1）；生成源码 2 → 3 行（+1）；另有 3 项配置变化');
    // The English line keeps to English punctuation.
    const english = translator('en-US');
    expect(change_summary(change_items({ ...state, options: '{"a":"2"}' }, draft, english), english)).toMatch(/^[^；]+; [^；]+; 3 more configuration change\(s\)$/);
    expect(change_items(state, { ...state, options: ' {}' }, pick)).toEqual(['完整工作区序列化内容有差异']);
  });

  it('compares blocks by id, type and their own state and links, not by position', () => {
    const current = JSON.stringify({ blocks: { blocks: [{ type: 'loop', id: 'L', x: 1, inputs: { DO: { block: { type: 'write', id: 'W', fields: { PIN: 13 } } } } }, { type: 'old', id: 'O' }] } });
    const draft = JSON.stringify({ blocks: { blocks: [{ type: 'loop', id: 'L', x: 99, inputs: { DO: { block: { type: 'write', id: 'W', fields: { PIN: 12 } } } } }, { type: 'new', id: 'N' }] } });
    const changes = Object.fromEntries([...compare_blocks(current, draft)].map(([id, { change }]) => [id, change]));
    expect(changes).toEqual({ L: 'unchanged', W: 'changed', O: 'removed', N: 'added' });
  });

  it('sizes read in B, KB and MB', () => {
    expect([size_text(1023), size_text(1024), size_text(1536 * 1024)]).toEqual(['1023 B', '1.0 KB', '1.5 MB']);
  });
});

describe('a draft saved as a project of its own', () => {
  it('is first offered as the draft project name with "-恢复.zarn", "recovered" when it has none', () => {
    for (const [name, file] of [
      ['Blink', 'Blink-恢复.zarn'],
      ['灯 带', '灯 带-恢复.zarn'],
      ['', 'recovered-恢复.zarn'],
      ['  ', 'recovered-恢复.zarn'],
    ]) {
      expect(recovered_file_name(name), name).toBe(file);
    }
  });
});

describe('checkpoint entries', () => {
  // Loop with one delay block: the state a checkpoint restores, its delay as given.
  const content = (ms: number): CheckpointContent => ({
    workspaceJson: JSON.stringify({
      blocks: { blocks: [{ type: 'arduino_loop', id: 'loop', inputs: { DO: { block: { type: 'delay_ms', id: 'd', fields: { MS: ms } } } } }] },
    }),
    code: `void loop() { delay(${ms}); }`,
    board: 'arduino:avr:uno',
    boardPackageId: 'arduino:avr:uno',
    options: '{}',
    buildTarget: null,
  });
  const entry = (blockCount: number, byteSize: number): CheckpointSummary => ({
    id: 'x', projectName: 'Lamp', reason: 'manual', createdAt: '', board: 'arduino:avr:uno', boardPackageId: 'arduino:avr:uno', blockCount, byteSize,
  });
  const en = translator('en-US');
  it('are listed with their board decoded once, the entry as the core gave it', () => {
    const listed = [entry(8, 5700), { ...entry(9, 5900), board: ' arduino:avr:nano:cpu=atmega328old ' }, { ...entry(1, 10), board: 'uno' }];
    expect(read_checkpoint_list(listed)).toEqual([
      { ...listed[0], parts: { package: 'arduino', architecture: 'avr', board: 'uno', options: [] } },
      { ...listed[1], parts: { package: 'arduino', architecture: 'avr', board: 'nano', options: [{ key: 'cpu', value: 'atmega328old' }] } },
      { ...listed[2], parts: null },
    ]);
  });

  it('tell apart by what changed since the one before', () => {
    expect(checkpoint_change(entry(8, 5700), undefined, en)).toBe('Oldest checkpoint');
    expect(checkpoint_change(entry(9, 5900), entry(8, 5700), en)).toBe('+1 block');
    expect(checkpoint_change(entry(5, 5000), entry(8, 5700), en)).toBe('-3 blocks');
    expect(checkpoint_change(entry(8, 5800), entry(8, 5700), en)).toBe('Same number of blocks, size +100 B');
    // Same figures are not yet the same content: that is said only of compared contents.
    expect(checkpoint_change(entry(8, 5700), entry(8, 5700), en)).toBe('Same number of blocks and size');
    expect(checkpoint_change(entry(8, 5700), entry(8, 5700), pick, { entry: content(500), older: content(500) })).toBe('与上一个相同');
  });

  it.each([
    { change: 'one number of a field (delay 500 -> 250)', newer: content(250), text: 'Field values changed in 1 block' },
    { change: 'the generated source alone', newer: { ...content(500), code: 'void loop() { delay(501); }' }, text: 'Same blocks; other content changed' },
    { change: 'the board options alone', newer: { ...content(500), options: '{"cpu":"16MHz"}' }, text: 'Same blocks; other content changed' },
    { change: 'nothing but the key order of the options', newer: { ...content(500), options: '{"b":"2","a":"1"}' }, text: 'Same as the one before' },
  ])('tell apart two entries of the same figures by $change', ({ newer, text }) => {
    const older = { ...content(500), options: '{"a":"1","b":"2"}' };
    const compared = { ...newer, options: newer.options === '{}' ? older.options : newer.options };
    expect(checkpoint_change(entry(2, 5700), entry(2, 5700), en, { entry: compared, older })).toBe(text);
  });

  it('count the blocks the user placed, as the project list does: no shadows, no variables', () => {
    const workspace = {
      blocks: {
        languageVersion: 0,
        blocks: [
          {
            type: 'controls_loop_custom',
            inputs: {
              DO: {
                block: {
                  type: 'write_digital',
                  inputs: { PIN: { shadow: { type: 'board_pin_selector' } }, LEVEL: { shadow: { type: 'io_level' }, block: { type: 'logic_boolean' } } },
                  next: { block: { type: 'delay_ms' } },
                },
              },
            },
          },
          { type: 'setup_custom' },
        ],
      },
      variables: [{ name: 'i', id: 'v1', type: '' }],
    };
    expect(count_workspace_blocks(workspace)).toBe(5);
    expect(count_blocks_in(JSON.stringify(workspace))).toBe(5);
    expect(count_blocks_in('{not json')).toBe(0);
  });
});

describe('a kept state', () => {
  it('is captured back from the checkpoint record it was written to, with and without a build target', () => {
    const kept: CapturedState = { ...state, board: 'arduino:avr:uno', boardPackageId: 'arduino:avr:uno', buildTarget: 'uno.ino' };
    for (const each of [kept, { ...kept, buildTarget: null }]) {
      expect(captured_state(checkpoint_input('/p.zarn', 'manual', each), each.fqbn)).toEqual(each);
    }
    expect(captured_state(null, 'arduino:avr:uno')).toBeNull();
  });

  it('switches the board before it loads only when its board or board package is not the shown one', () => {
    const uno = { board: 'arduino:avr:uno', packageId: '' };
    const cases: [string, { board: string; boardPackageId: string }, { board: string; packageId: string } | null][] = [
      ['no board recorded', { board: '', boardPackageId: 'x' }, null],
      ['the same board with options and no package', { board: ' arduino:avr:uno:cpu=x ', boardPackageId: ' ' }, null],
      ['the same board under its own package id', { board: 'arduino:avr:uno', boardPackageId: 'arduino:avr:uno' }, null],
      ['another board', { board: 'arduino:avr:nano:cpu=atmega328old', boardPackageId: '' }, { board: 'arduino:avr:nano', packageId: 'arduino:avr:nano' }],
      ['the same board of another package', { board: 'arduino:avr:uno', boardPackageId: 'vendor:uno' }, { board: 'arduino:avr:uno', packageId: 'vendor:uno' }],
    ];
    for (const [name, kept, expected] of cases) expect(restore_board_switch(kept, uno), name).toEqual(expected);
  });
});
