import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { import_failure_text, read_imported_sketch } from './imported_sketch';

const zh = translator('zh-CN');
const en = translator('en-US');
// The record `open_source_project` answers: the file's path and revision around the document.
const answer = (document: Record<string, unknown>) => ({ path: '/home/ada/Blink.ino', revision: 'ab'.repeat(32), document: { format: 'zarn-source', schemaVersion: 1, ...document } });

describe('read_imported_sketch', () => {
  it('takes the code and the board of the answer’s document', () => {
    expect(read_imported_sketch(answer({ code: 'void setup() {}\r\nvoid loop() {}\r\n', target: null }), zh)).toEqual({ code: 'void setup() {}\r\nvoid loop() {}\r\n', target: null });
    expect(read_imported_sketch(answer({ code: 'x', target: { fqbn: 'arduino:avr:uno', coreVersion: null, board: 'uno' } }), zh).target).toEqual({ fqbn: 'arduino:avr:uno', coreVersion: null });
  });

  it.each([
    ['an empty sketch', answer({ code: '', target: null }), 'The file holds no source code; nothing was imported'],
    ['a sketch of blanks only', answer({ code: ' \r\n\t\n', target: null }), 'The file holds no source code; nothing was imported'],
    ['an answer without a document', { code: 'x' }, 'The core answered with an invalid source file'],
    ['a target without a board', answer({ code: 'x', target: { coreVersion: '1.8.6' } }), 'The core answered with an invalid source file'],
  ])('refuses %s', (_name, value, text) => {
    expect(() => read_imported_sketch(value, en)).toThrow(text);
  });
});

describe('import_failure_text', () => {
  it.each([
    ['源码必须使用 UTF-8 编码', 'The source must be UTF-8 encoded', '源码必须使用 UTF-8 编码'],
    ['not an ordinary file (a folder, device, FIFO or socket)', 'not an ordinary file (a folder, device, FIFO or socket)', '不是普通文件（可能是文件夹、设备、FIFO 或套接字）'],
    ['源码板卡配置损坏：missing field `fqbn`', 'The board configuration in the source is damaged: missing field `fqbn`', '源码板卡配置损坏：missing field `fqbn`'],
    ['No such file or directory', 'No such file or directory', 'No such file or directory'],
    ['源码超过 1 MiB 上限', 'The source is larger than the 1 MiB limit', '源码超过 1 MiB 上限'],
    ['源码不能包含空字符', 'The source must not contain NUL characters', '源码不能包含空字符'],
  ])('says "%s" in the interface language', (core, english, chinese) => {
    expect(import_failure_text(core, true)).toBe(english);
    expect(import_failure_text(new Error(core), false)).toBe(chinese);
  });
});
