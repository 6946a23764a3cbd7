import { describe, expect, it } from 'vitest';
import { t } from '../../i18n/i18n';
import { k_unsafe_name_refusal, name_refusal_text } from './project_name_refusal';

describe('a refused project name', () => {
  // The name, and what the refusal says in each language.
  const k_rows: [string, string, string][] = [
    ['Say "hi"', '工程名称不能包含字符“"”。', 'A project name cannot contain the character “"”.'],
    ['a/b', '工程名称不能包含字符“/”。', 'A project name cannot contain the character “/”.'],
    ['C:\\x', '工程名称不能包含字符“:”。', 'A project name cannot contain the character “:”.'],
    ['two\nlines', '工程名称不能包含控制字符 U+000A。', 'A project name cannot contain the control character U+000A.'],
    ['x.', '工程名称不能是句点或以句点结尾。', 'A project name cannot be or end with a full stop.'],
  ];
  it.each(k_rows)('%j names what it refuses', (name, zh, en) => {
    expect(name_refusal_text(k_unsafe_name_refusal, name, (key, vars) => t(key, vars, 'zh-CN'))).toBe(zh);
    expect(name_refusal_text(k_unsafe_name_refusal, name, (key, vars) => t(key, vars, 'en-US'))).toBe(en);
  });

  it('leaves any other refusal as the core said it', () => {
    expect(name_refusal_text('Project name already taken', 'Say "hi"', (key) => key)).toBe('Project name already taken');
  });
});
