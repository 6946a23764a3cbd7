import { describe, expect, it } from 'vitest';
import { translateBlockText } from './block_language';

describe('block text translation', () => {
  it.each([
    ['数字输出 管脚 #', 'digital write pin #'],
    ['第3维下标', 'Dimension 3 index'],
    ['第12维长度', 'Dimension 12 length'],
    ['串口打印 文本', 'serial print Text'],
    ['兼容回退积木 (lib_broken): pkg_broken', 'Fallback block (lib_broken): pkg_broken'],
    ['already English', 'already English'],
  ])('%s → %s', (chinese, english) => {
    expect(translateBlockText(chinese, 'en-US')).toBe(english);
  });

  it('leaves Chinese unchanged in the Chinese block language', () => {
    expect(translateBlockText('数字输出 管脚 #', 'zh-CN')).toBe('数字输出 管脚 #');
  });
});
