import { describe, expect, it } from 'vitest';
import { summarize_error } from './error_summary';

describe('error summary', () => {
  it.each([
    ['Error: bad zip\nError: bad zip\nsecond line', 'bad zip', ['second line']],
    [{ message: '', reason: ['one', 'two'] }, 'one', ['two']],
    ['{"error":"InvokeError: nested\\nmore"}', 'nested', ['more']],
    ['', '导入被拒绝，但后端没有返回可读原因', []],
    ['Command failed:   \n\n', '导入失败，原因未知', []],
    [new Error('x'.repeat(500)), 'x'.repeat(420), []],
  ])('%j', (error, summary, details) => {
    expect(summarize_error(error)).toMatchObject({ summary, details });
  });

  it('maps the search timeout code to its text and keeps at most 39 detail lines', () => {
    expect(summarize_error({ code: 'LIBRARY_SEARCH_TIMEOUT', message: 'x' }).summary).toBe('搜索超时，请检查网络连接后重试。');
    const many = Array.from({ length: 60 }, (_, index) => `line ${index}`).join('\n');
    expect(summarize_error(many).details).toHaveLength(39);
  });
});
