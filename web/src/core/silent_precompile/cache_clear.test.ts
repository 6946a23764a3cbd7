import { expect, it } from 'vitest';
import { cache_clear_failed_log, cache_clear_failed_toast, cache_cleared_report, plan_cache_clear, type CacheClearContext } from './cache_clear';

const context: CacheClearContext = { compiling: false, port: '/dev/ttyACM0', boardName: 'Arduino Uno', fqbn: 'arduino:avr:uno' };

it('refuses while compiling and a rebuild-and-upload without a port', () => {
  expect(plan_cache_clear('clear', 'safe', { ...context, compiling: true }, 'zh-CN')).toEqual({ refused: '请等待当前编译结束' });
  expect(plan_cache_clear('upload', 'safe', { ...context, port: '' }, 'zh-CN')).toEqual({ refused: '重新烧录前请先选择串口' });
  expect('confirm' in plan_cache_clear('compile', 'safe', { ...context, port: '' }, 'zh-CN')).toBe(true);
});

it('asks with the title, board lines and label of each action, and picks the deep or safe command', () => {
  const rows: Array<[Parameters<typeof plan_cache_clear>[0], Parameters<typeof plan_cache_clear>[1], string, string, string]> = [
    ['clear', 'deep', '彻底刷新编译缓存？', '彻底刷新（较慢）', 'clear_board_compile_cache'],
    ['upload', 'safe', '清除缓存并重新烧录？', '清除并重新烧录', 'clear_board_first_project_compile_cache'],
    ['compile', 'safe', '清除缓存并重新编译？', '清除并重新编译', 'clear_board_first_project_compile_cache'],
    ['clear', 'safe', '清除当前编译缓存？', '确认清除缓存', 'clear_board_first_project_compile_cache'],
  ];
  for (const [mode, depth, title, label, command] of rows) {
    const plan = plan_cache_clear(mode, depth, context, 'zh-CN');
    if (!('confirm' in plan)) throw new Error(`${mode}/${depth} refused`);
    expect(plan.confirm).toMatchObject({ title, confirmLabel: label, command });
    const lines = plan.confirm.message.split('\n');
    expect(lines.slice(1)).toEqual(['', '板卡：Arduino Uno', '配置：arduino:avr:uno', '', '不会删除工程源码、积木、库文件或板卡核心。']);
  }
});

it('reports the removed entries and MiB with one decimal after a deep refresh and an ordinary clear', () => {
  const deep = cache_cleared_report('arduino:avr:uno', 'deep', { removed_entries: 12, removed_bytes: 3 * 1024 * 1024 + 200 * 1024 }, 'zh-CN');
  expect(deep.log).toBe(
    '\n[信息] 已清除 arduino:avr:uno 的编译缓存：12 项，3.2 MiB。\n[信息] 下一次编译将忽略已有 ccache 命中并重新生成核心与依赖；ESP32 可能需要数分钟。\n',
  );
  expect(deep.toast).toBe('已安排彻底刷新，下一次编译会较慢');
  const safe = cache_cleared_report('arduino:avr:uno', 'safe', { removed_entries: 0, removed_bytes: 0 }, 'zh-CN');
  expect(safe.log).toContain('：0 项，0.0 MiB。\n[信息] 已保留按源码内容校验的共享 ccache');
  expect(safe.toast).toBe('当前配置将在保留内容缓存的情况下重建');
});

it('speaks English in the English interface: no Chinese is left in questions, refusals, log lines or notices', () => {
  const han = /\p{Script=Han}|[：，。；（）]/u;
  const texts: string[] = [];
  for (const [mode, depth] of [['clear', 'deep'], ['upload', 'safe'], ['compile', 'safe'], ['clear', 'safe']] as const) {
    const plan = plan_cache_clear(mode, depth, context, 'en-US');
    if (!('confirm' in plan)) throw new Error(`${mode}/${depth} refused`);
    texts.push(plan.confirm.title, plan.confirm.message, plan.confirm.confirmLabel);
    const report = cache_cleared_report(context.fqbn, depth, { removed_entries: 2, removed_bytes: 1024 }, 'en-US');
    texts.push(report.log, report.toast);
  }
  for (const refused of [plan_cache_clear('clear', 'safe', { ...context, compiling: true }, 'en-US'), plan_cache_clear('upload', 'safe', { ...context, port: '' }, 'en-US')]) {
    if (!('refused' in refused)) throw new Error('not refused');
    texts.push(refused.refused);
  }
  texts.push(cache_clear_failed_log('disk full', 'en-US'), cache_clear_failed_toast('en-US'));
  expect(texts.filter((text) => han.test(text))).toEqual([]);
  expect(cache_cleared_report(context.fqbn, 'safe', { removed_entries: 2, removed_bytes: 1024 }, 'en-US').log).toContain('[INFO] Cleared the compile cache of arduino:avr:uno: 2 entries, 0.0 MiB.');
});
