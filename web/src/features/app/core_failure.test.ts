import { describe, expect, it } from 'vitest';
import { translator } from '../../i18n/i18n';
import { core_failure_text } from './core_confirmation';

// An install's failure quotes the CLI's refusal among its details: the page says that refusal in its own
// language; any other failure stays as the core said it.
describe('core install failures', () => {
  const refused =
    'Process finished with status: exit status: 1\n\nDetails:\nError during install: Tool arduino:avrdude@7.1.0 is refused: the declared size "abc" is not a positive whole number\n';
  it.each([
    [
      refused,
      '未下载任何内容：软件包索引为 Tool arduino:avrdude@7.1.0 声明的大小 "abc" 不是正整数',
      'Nothing was downloaded: the package index declares the size "abc" for Tool arduino:avrdude@7.1.0, which is not a positive whole number',
    ],
    [
      'Process finished with status: exit status: 1\n\nDetails:\nError during install: Platform \'x:y\' not found\n',
      'Process finished with status: exit status: 1\n\nDetails:\nError during install: Platform \'x:y\' not found\n',
      'Process finished with status: exit status: 1\n\nDetails:\nError during install: Platform \'x:y\' not found\n',
    ],
  ])('%s', (core, chinese, english) => {
    expect(core_failure_text(core, translator('zh-CN'))).toBe(chinese);
    expect(core_failure_text(new Error(core), translator('en-US'))).toBe(english);
  });
});
