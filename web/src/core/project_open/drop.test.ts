import { describe, expect, it } from 'vitest';
import { classify_drop, drop_request_id, paths_of_uri_list } from './drop';

describe('classify_drop', () => {
  it.each([
    [[], { state: 'invalid', reason: 'no-path', name: '' }],
    [['/p/a.zarn', '/p/b.zarn'], { state: 'invalid', reason: 'several', name: '' }],
    [['/p/notes.txt'], { state: 'invalid', reason: 'not-project', name: 'notes.txt' }],
    [['/p/zarn'], { state: 'invalid', reason: 'not-project', name: 'zarn' }],
    [['/p/A.ZARN'], { state: 'ready', path: '/p/A.ZARN', name: 'A.ZARN' }],
    [['C:\\p\\old.Dovrel'], { state: 'ready', path: 'C:\\p\\old.Dovrel', name: 'old.Dovrel' }],
  ])('%j', (paths, verdict) => {
    expect(classify_drop(paths)).toEqual(verdict);
  });
});

describe('paths_of_uri_list', () => {
  it('decodes file addresses and skips comments, blanks and other schemes', () => {
    const list = '# comment\r\nfile:///home/a%20b/x.zarn\r\n\r\nhttps://example.org/y.zarn\nfile:///tmp/z.zarn\n';
    expect(paths_of_uri_list(list)).toEqual(['/home/a b/x.zarn', '/tmp/z.zarn']);
  });

  it('ignores text that is no address', () => {
    expect(paths_of_uri_list('not a url')).toEqual([]);
  });
});

it('a drop request id carries the time and six base-36 characters', () => {
  let step = 0;
  const random = () => [0, 0.999, 0.5, 0.1, 0.72, 0.3][step++];
  expect(drop_request_id(1700000000000, random)).toBe('drag-drop-1700000000000-0zi3pa');
});
