import { describe, expect, it } from 'vitest';

import { build_redactor, k_local_path, scrub_history_placeholders } from './redaction';

describe('build_redactor', () => {
  it('replaces the key, secret fields and user paths', () => {
    const redactor = build_redactor('sk-live-42', [
      { name: 'WIFI_PASSWORD', value: 'hunter22' },
      { name: 'LED_PIN', value: '13' },
    ]);
    const text = redactor.redact('key sk-live-42 pass hunter22 pin 13 file /home/ana/proj/a.ino and C:\\Users\\Bo\\x.txt');
    expect(text).toBe(`key __ZARN_PRIVATE_1__ pass __ZARN_PRIVATE_2__ pin 13 file ${k_local_path} and ${k_local_path}`);
    expect(redactor.restore('set __ZARN_PRIVATE_2__')).toBe('set hunter22');
    expect(() => redactor.restore('set __ZARN_PRIVATE_9__')).toThrow('私密值占位符被修改，请重新生成');
  });

  it('replaces a short secret only as a word of its own', () => {
    const redactor = build_redactor('', [{ name: 'token', value: 'ab' }]);
    expect(redactor.redact('ab cab ab_x (ab)')).toBe('__ZARN_PRIVATE_1__ cab ab_x (__ZARN_PRIVATE_1__)');
  });

  it('redacts the texts of a data record but its identifiers and kinds', () => {
    const redactor = build_redactor('', [{ name: 'password', value: 'hunter22' }]);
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

  it('turns stored placeholders into a note', () => {
    expect(scrub_history_placeholders('x __ZARN_PRIVATE_3__')).toBe('x [历史私密值，须重新读取当前工程]');
  });
});
