import { describe, expect, it } from 'vitest';

import { build_redactor, project_paths, scrub_history_placeholders } from './redaction';

const k_local_path = '[local path]';
const k_no_paths = { known: [], mark: k_local_path };

describe('build_redactor', () => {
  it('replaces the key, secret fields and user paths', () => {
    const redactor = build_redactor('sk-live-42', k_no_paths, [
      { name: 'WIFI_PASSWORD', value: 'hunter22' },
      { name: 'LED_PIN', value: '13' },
    ]);
    const text = redactor.redact('key sk-live-42 pass hunter22 pin 13 file /home/ana/proj/a.ino and C:\\Users\\Bo\\x.txt');
    expect(text).toBe(`key __ZARN_PRIVATE_1__ pass __ZARN_PRIVATE_2__ pin 13 file ${k_local_path} and ${k_local_path}`);
    expect(redactor.restore('set __ZARN_PRIVATE_2__')).toBe('set hunter22');
    expect(() => redactor.restore('set __ZARN_PRIVATE_9__')).toThrow('私密值占位符被修改，请重新生成');
  });

  it('replaces a short secret only as a word of its own', () => {
    const redactor = build_redactor('', k_no_paths, [{ name: 'token', value: 'ab' }]);
    expect(redactor.redact('ab cab ab_x (ab)')).toBe('__ZARN_PRIVATE_1__ cab ab_x (__ZARN_PRIVATE_1__)');
  });

  it('redacts the texts of a data record but its identifiers and kinds', () => {
    const redactor = build_redactor('', k_no_paths, [{ name: 'password', value: 'hunter22' }]);
    const record = {
      id: 'hunter22',
      type: 'hunter22',
      name: 'hunter22',
      note: 'hunter22 in /home/ana/x',
      variables: [{ name: 'hunter22', id: 'hunter22' }],
      fields: { id: 'hunter22', TEXT: 'hunter22' },
      count: 3,
    };
    expect(JSON.parse(redactor.redact_record(record))).toEqual({
      id: 'hunter22',
      type: 'hunter22',
      name: 'hunter22',
      note: `__ZARN_PRIVATE_1__ in ${k_local_path}`,
      variables: [{ name: '__ZARN_PRIVATE_1__', id: 'hunter22' }],
      fields: { id: '__ZARN_PRIVATE_1__', TEXT: '__ZARN_PRIVATE_1__' },
      count: 3,
    });
  });

  // The project's path is masked whole whatever it holds, and so is every name below its folder; the mark
  // is the one the page gives, in its language.
  it.each([
    ['a path with blanks', '/home/ana/My Projects/Blink Lab.zarn', 'open /home/ana/My Projects/Blink Lab.zarn now', 'open [local path] now'],
    ['quotes and Chinese', "/home/ana/It's \"闪灯\" 工程/a.zarn", "at /home/ana/It's \"闪灯\" 工程/a.zarn, then", 'at [local path], then'],
    ['a file below the folder', '/srv/work 2/Blink/Blink.zarn', 'log /srv/work 2/Blink/build/sketch.ino.hex ok', 'log [local path] ok'],
    ['a Windows path', 'D:\\Mes projets\\Feu rouge\\feu.zarn', 'see D:\\Mes projets\\Feu rouge\\feu.zarn', 'see [本地路径]'],
    ['a longer name is another path', '/srv/ana/p.zarn', 'kept /srv/anand/x and /srv/ana/q', 'kept /srv/anand/x and [本地路径]'],
  ])('masks %s whole', (_name, project, text, expected) => {
    const mark = expected.includes('[本地路径]') ? '[本地路径]' : k_local_path;
    const redactor = build_redactor('', { known: project_paths(project), mark });
    expect(redactor.redact(text)).toBe(expected);
    expect(redactor.redact_record({ note: text })).toBe(JSON.stringify({ note: expected }));
  });

  it('turns stored placeholders into a note', () => {
    expect(scrub_history_placeholders('x __ZARN_PRIVATE_3__')).toBe('x [历史私密值，须重新读取当前工程]');
  });
});
