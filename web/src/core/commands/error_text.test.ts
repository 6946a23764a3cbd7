import { translator } from '../../i18n/i18n';
import { expect, it } from 'vitest';
import { open_failure_text, path_refusal_in_language } from './error_text';

it('says why a folder cannot be shown in the interface language', () => {
  const refused = '无法打开资源管理器：no program that can show folders is installed (xdg-open found none); install a file manager';
  expect(open_failure_text(refused, true)).toBe(
    'Cannot open the file manager: no program that can show folders is installed (xdg-open found none); install a file manager',
  );
  expect(open_failure_text(refused, false)).toBe('无法打开资源管理器：没有可以显示文件夹的程序（xdg-open 未找到）；请安装文件管理器');
  expect(open_failure_text('路径不存在：/home/ada/examples', true)).toBe('The path does not exist: /home/ada/examples');
  expect(open_failure_text(new Error('No such file or directory'), true)).toBe('No such file or directory');
});

it('says the reason a folder is not shown in the interface language, alone or after the command\'s start', () => {
  const cases: [string, boolean, string][] = [
    ['the folder does not exist', true, 'the folder does not exist'],
    ['the folder does not exist', false, '文件夹不存在'],
    ['the file manager could not show the folder (xdg-open exit code 4)', false, '文件管理器无法显示该文件夹（xdg-open 退出码 4）'],
    ['无法打开资源管理器：no program that can show folders is installed (xdg-open found none); install a file manager', false,
      '无法打开资源管理器：没有可以显示文件夹的程序（xdg-open 未找到）；请安装文件管理器'],
    ['无法打开资源管理器：the folder does not exist', true, 'Cannot open the file manager: the folder does not exist'],
    ['the folder does not exist yet', false, 'the folder does not exist yet'],
  ];
  for (const [text, english, said] of cases) expect(open_failure_text(text, english)).toBe(said);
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
    [
      'forbidden path: /data/packages/arduino/hardware/avr/1.8.6/platform.local.txt: in the app\'s installed tools, packages or settings, which change only through the app\'s own commands',
      false,
      '路径被拒绝：/data/packages/arduino/hardware/avr/1.8.6/platform.local.txt：位于应用已安装的工具、软件包或设置中，这些只能通过应用自己的命令更改',
    ],
    [
      'forbidden path: /examples/a.zarn: outside the project folders and what was picked in a dialog, where the page may write',
      true,
      'Path refused: /examples/a.zarn: outside the project folders and what was picked in a dialog, where the page may write',
    ],
    ['forbidden path: x: not an absolute path', true, 'Path refused: x: not an absolute path'],
    ['forbidden path: /home/ada/.ssh', false, '路径被拒绝：/home/ada/.ssh'],
    ['cannot read as text: /home/ada/Blink/gbk.ino: the file is not UTF-8', false,
      '无法作为文本读取：/home/ada/Blink/gbk.ino：文件不是 UTF-8 编码'],
    ['cannot read as text: /home/ada/Blink/gbk.ino: the file is not UTF-8', true,
      'Cannot read as text: /home/ada/Blink/gbk.ino: the file is not UTF-8'],
    ['文件超过 8 MiB 上限', true, '文件超过 8 MiB 上限'],
    [null, true, null],
  ];
  for (const [error, english, said] of cases) {
    expect(path_refusal_in_language(error, translator(english ? 'en-US' : 'zh-CN'))).toBe(said);
  }
});
