import { describe, expect, it } from 'vitest';
import { open_error_message, read_pending_opens } from './pending';

describe('read_pending_opens', () => {
  it('keeps well-formed entries in order', () => {
    const a = { requestId: 'id-1', path: '/p/a.zarn', source: 'cold-start' };
    const b = { requestId: 'id-2', path: '/p/b.zarn' };
    expect(read_pending_opens([a, { path: '/p/x.zarn' }, { requestId: '', path: '/p/y.zarn' }, null, b])).toEqual([
      a,
      { ...b, source: '' },
    ]);
  });

  it('reads anything but a list as nothing pending', () => {
    expect(read_pending_opens('[]')).toEqual([]);
    expect(read_pending_opens(null)).toEqual([]);
  });
});

it('open_error_message reads records, errors and plain values', () => {
  expect(open_error_message({ code: 'PROJECT_NOT_FOUND', params: {}, message: '工程路径无效', rawCause: null })).toBe('工程路径无效');
  expect(open_error_message(new Error('boom'))).toBe('boom');
  expect(open_error_message('refused')).toBe('refused');
  expect(open_error_message({ code: 'X' })).toBe('[object Object]');
});
