import { describe, expect, it } from 'vitest';
import { read_feedback_preview, read_feedback_receipt } from './compile_feedback';

describe('compile feedback answers', () => {
  it.each<[string, unknown, ReturnType<typeof read_feedback_preview>]>([
    ['an unsent report', { receipt: null, report: '{"log":""}', submitting: false }, { report: '{"log":""}', receipt: null, submitting: false }],
    ['a sent one', { receipt: { reportId: 'r-1', receivedAt: 't' }, report: 'x', submitting: false }, { report: 'x', receipt: { reportId: 'r-1', receivedAt: 't' }, submitting: false }],
    ['a damaged receipt', { receipt: { reportId: '' }, report: 'x', submitting: false }, null],
    ['no report', { receipt: null, submitting: true }, null],
    ['no object', 'text', null],
  ])('%s', (_, answer, expected) => {
    expect(read_feedback_preview(answer)).toEqual(expected);
  });

  it('reads a receipt with extra members and refuses one without an id', () => {
    expect(read_feedback_receipt({ reportId: 'r', receivedAt: 'now', more: 1 })).toEqual({ reportId: 'r', receivedAt: 'now' });
    expect(read_feedback_receipt({ receivedAt: 'now' })).toBeNull();
  });
});
