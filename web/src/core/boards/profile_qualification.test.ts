import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import type { BoardRecord } from './catalogue';
import { apply_progress, fail_qualification, finish_qualification, initial_items, item_status } from './profile_qualification';

const zh = translator('zh-CN');

const board = (fields: Partial<BoardRecord>): BoardRecord => ({
  id: 'zb',
  name: 'ZB',
  icon: '',
  group: '',
  description: '',
  fqbn: 'esp32:esp32:zb',
  fqbn_base: 'esp32:esp32:zb',
  parts: { package: 'esp32', architecture: 'esp32', board: 'zb', options: [] },
  version: '1.0.0',
  vendor: '',
  author: '',
  pins: [],
  extensions: {},
  is_custom: true,
  ...fields,
});

describe('profile qualification', () => {
  it('starts with the declared profiles pending, or one running item for the board', () => {
    const declared = board({ passport: { profiles: [{ fqbn: 'esp32:esp32:zb:a' }] }, manifest: { validation_profiles: [{ name: 'Fast' }, { id: 'slow' }, {}] } });
    expect(initial_items(declared).map((item) => `${item.profile}:${item.status}:${item.index}/${item.total}`)).toEqual(['Fast:pending:1/3', 'slow:pending:2/3', 'profile-3:pending:3/3']);
    expect(initial_items(board({}))).toEqual([{ profile: 'esp32:esp32:zb', aliases: [], status: 'running', message: '', index: 1, total: 1 }]);
  });

  it.each([
    ['compile_certified', false, 'passed'],
    ['blocked_core', true, 'failed'],
    ['blocked_core', false, 'warning'],
    ['error', false, 'failed'],
    ['needs_revalidation', false, 'warning'],
    ['unknown', false, 'warning'],
    ['compiling', false, 'running'],
    ['queued', false, 'pending'],
  ])('reads %s (core known bad: %s) as %s', (word, known_bad, status) => {
    expect(item_status(word, known_bad)).toBe(status);
  });

  it('updates the profile an event names, appends a new one and ignores other boards', () => {
    const items = initial_items(board({ manifest: { validation_profiles: [{ id: 'fast', name: 'Fast' }] } }));
    // An event may name the profile by its id while the list shows its name.
    const running = apply_progress(items, { boardId: 'zb', profileId: 'fast', status: 'running', index: 1, total: 2 }, 'zb', false);
    expect(running).toEqual([{ profile: 'Fast', aliases: ['fast', 'Fast'], status: 'running', message: '', index: 1, total: 2 }]);
    const appended = apply_progress(running, JSON.stringify({ board_id: 'zb', fqbn: 'esp32:esp32:zb:b', state: 'failed', reason: 'no core' }), 'zb', false);
    expect(appended.at(-1)).toMatchObject({ profile: 'esp32:esp32:zb:b', status: 'failed', message: 'no core' });
    expect(apply_progress(running, { boardId: 'other', profileId: 'fast', status: 'failed' }, 'zb', false)).toEqual(running);
    expect(apply_progress([], 'compiling the sketch', 'zb', false)).toEqual([{ profile: 'declared-profile', aliases: ['declared-profile'], status: 'pending', message: 'compiling the sketch', index: 1, total: 1 }]);
  });

  it('replaces the list by the result and picks the toast', () => {
    const items = initial_items(board({}));
    expect(finish_qualification(items, JSON.stringify({ profiles: [{ id: 'a', status: 'compile_passed' }] }), false, zh)).toMatchObject({
      items: [{ profile: 'a', status: 'passed' }],
      toast: '板卡声明配置自动验证已完成',
    });
    expect(finish_qualification(items, { passport: { profiles: [{ id: 'a', status: 'compile_passed' }, { id: 'b', status: 'needs_revalidation' }] } }, false, zh).toast).toBe('板卡声明配置可继续使用，但仍有复验提示');
    expect(finish_qualification(items, { status: 'failed' }, false, zh)).toMatchObject({ items, toast: '板卡声明配置验证完成，但存在失败项' });
  });

  it('marks the first item on a failure, and keeps the profiles to revalidate when the command is missing', () => {
    const items = initial_items(board({ manifest: { validation_profiles: [{ id: 'a' }, { id: 'b' }] } }));
    expect(fail_qualification(items, 'compile failed', zh)).toMatchObject({ items: [{ status: 'failed', message: 'compile failed' }, { status: 'pending' }], toast: '自动验证失败：compile failed' });
    expect(fail_qualification(items, 'Command qualify_board_profiles not found', zh)).toMatchObject({
      items: [{ status: 'warning' }, { status: 'pending' }],
      toast: '当前后端尚未提供自动验证命令，已保留待复验状态',
    });
  });
});
