import { expect, it } from 'vitest';
import { open_failure_text } from './error_text';

it('says why a folder cannot be shown in the interface language', () => {
  const refused = '无法打开资源管理器：no program that can show folders is installed (xdg-open found none); install a file manager';
  expect(open_failure_text(refused, true)).toBe(
    'Cannot open the file manager: no program that can show folders is installed (xdg-open found none); install a file manager',
  );
  expect(open_failure_text(refused, false)).toBe(refused);
  expect(open_failure_text('路径不存在：/home/ada/examples', true)).toBe('The path does not exist: /home/ada/examples');
  expect(open_failure_text(new Error('No such file or directory'), true)).toBe('No such file or directory');
});
