import { expect, it } from 'vitest';
import { open_failure_text, path_refusal_in_language } from './error_text';

it('says why a folder cannot be shown in the interface language', () => {
  const refused = '无法打开资源管理器：no program that can show folders is installed (xdg-open found none); install a file manager';
  expect(open_failure_text(refused, true)).toBe(
    'Cannot open the file manager: no program that can show folders is installed (xdg-open found none); install a file manager',
  );
  expect(open_failure_text(refused, false)).toBe(refused);
  expect(open_failure_text('路径不存在：/home/ada/examples', true)).toBe('The path does not exist: /home/ada/examples');
  expect(open_failure_text(new Error('No such file or directory'), true)).toBe('No such file or directory');
});

it('says why a path was refused in the interface language', () => {
  const cases: Array<[unknown, boolean, unknown]> = [
    ['forbidden path: /etc/passwd: in the system\'s own folders', false, '路径被拒绝：/etc/passwd：位于系统自身的文件夹中'],
    ['forbidden path: /etc/passwd: in the system\'s own folders', true, 'Path refused: /etc/passwd: in the system\'s own folders'],
    [
      'forbidden path: /home/ada/a: b.ino: outside the app\'s folders, the project folders and what was picked in a dialog',
      false,
      '路径被拒绝：/home/ada/a: b.ino：不在应用自身的文件夹、工程文件夹和本次在对话框中选择的位置之内',
    ],
    ['forbidden path: x: not an absolute path', true, 'Path refused: x: not an absolute path'],
    ['forbidden path: /home/ada/.ssh', false, '路径被拒绝：/home/ada/.ssh'],
    ['文件超过 8 MiB 上限', true, '文件超过 8 MiB 上限'],
    [null, true, null],
  ];
  for (const [error, english, said] of cases) {
    expect(path_refusal_in_language(error, (zh, en) => (english ? en : zh))).toBe(said);
  }
});
