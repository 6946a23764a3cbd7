import { expect, it } from 'vitest';
import { open_failure_text } from './error_text';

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
