import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import { clean_session_id, command_line, FrameSeparator, k_max_pending_chars, new_session_id, parse_frame } from './protocol';

const zh = translator('zh-CN');

describe('session ids', () => {
  it('are cleaned to at most 24 safe characters and refused when nothing remains', () => {
    expect(clean_session_id('ab|c d\n_-9'.repeat(5), zh)).toBe('abcd_-9abcd_-9abcd_-9abc');
    expect(() => clean_session_id('|| \n', zh)).toThrow('调试会话标识无效');
    expect(() => clean_session_id('|| \n', translator('en-US'))).toThrow('The debug session id is invalid');
    const id = new_session_id(1_700_000_000_000, zh, () => 0.5);
    expect(id).toBe(`${(1_700_000_000_000).toString(36)}_iiiiiii`);
  });
});

describe('frames', () => {
  const rows: [string, unknown][] = [
    ['\x1e@@ZARNDBG|s1|READY|0\r\n', { kind: 'READY', session: 's1', sequence: 0 }],
    ['@@ZARNDBG|s1|ATTACHED|RUNNING|4', { kind: 'ATTACHED', session: 's1', state: 'RUNNING', sequence: 4 }],
    ['@@ZARNDBG|s1|ATTACHED|PAUSED|6131|5', { kind: 'ATTACHED', session: 's1', state: 'PAUSED', token: '6131', sequence: 5 }],
    ['@@ZARNDBG|s1|PAUSED|6131', { kind: 'PAUSED', session: 's1', token: '6131', sequence: 0 }],
    ['@@ZARNDBG|s1|RESUMED|step|4294967295', { kind: 'RESUMED', session: 's1', how: 'step', sequence: 4294967295 }],
    ['@@ZARNDBG|s1|TRACE|65534|4294967295|F', { kind: 'TRACE', session: 's1', index: 65534, micros: 4294967295, first: true }],
    ['@@ZARNDBG|s1|RESUMED|step|4294967296', null],
    ['@@ZARNDBG|s1|TRACE|65535|1|S', null],
    ['@@ZARNDBG|s1|TRACE|1|1|X', null],
    ['@@ZARNDBG|s1|PAUSED|61g1|1', null],
    ['@@ZARNDBG|s1|PAUSED|613|1', null],
    ['@@ZARNDBG|s1|STOPPED|1|2', null],
    ['@@ZARNDBG|s1|HELLO|1', null],
    ['@@ZARNDBG||READY|1', null],
    ['ZARNDBG|s1|READY|1', null],
  ];
  it.each(rows)('%j', (line, frame) => {
    expect(parse_frame(line)).toEqual(frame);
  });

  it('commands are one numbered line', () => {
    expect(command_line('s1', 'CONTINUE', 7)).toBe('@@ZARNDBG|s1|CMD|CONTINUE|7\n');
  });
});

describe('frame separation', () => {
  it('hides frames split across chunks and keeps the program output around them', () => {
    const separator = new FrameSeparator();
    const chunks = ['hello\r\npart', 'ial\x1e@@ZAR', 'NDBG|s1|PAUSED|6131|2\r', '\nnext\r\n@@ZARNDBG|s1|BROKEN\r\ntail'];
    const results = chunks.map((chunk) => separator.push(chunk));
    expect(results.map((result) => result.visible).join('')).toBe('hello\r\npartialnext\r\n@@ZARNDBG|s1|BROKEN\r\n');
    expect(results.flatMap((result) => result.frames)).toEqual([{ kind: 'PAUSED', session: 's1', token: '6131', sequence: 2 }]);
    expect(separator.push('\n').visible).toBe('tail\n');
  });

  it('releases a line that never ends once it passes the limit, frame or not', () => {
    for (const start of ['x', '@@ZARNDBG|s1|']) {
      const separator = new FrameSeparator();
      const first = separator.push(start.padEnd(k_max_pending_chars, 'y'));
      expect(first.visible).toBe('');
      const second = separator.push('z');
      expect(second.visible.length).toBe(k_max_pending_chars + 1);
      expect(separator.push('ok\n').visible).toBe('ok\n');
    }
  });
});
