import { describe, expect, it, vi } from 'vitest';

import { tone_runs } from './log_lines';

describe('tone_runs', () => {
  it('gives each red line a block wrote a run of its own, and asks only red lines for their block', () => {
    const log = [
      '[INFO] Compiling sketch',
      '/b/sketch.ino:4:3: error: first',
      '/b/sketch.ino:5:3: error: second',
      '/b/sketch.ino:9:1: error: unmapped',
      'exit status 1 failed',
      '/b/sketch.ino:4:3: note: in expansion',
      '',
    ].join('\n');
    const blocks: Record<string, string> = { '/b/sketch.ino:4:3: error: first': 'a', '/b/sketch.ino:5:3: error: second': 'b' };
    const block_of = vi.fn((line: string) => blocks[line] ?? null);
    expect(tone_runs(log, () => undefined, block_of)).toEqual([
      { tone: 'info', text: '[INFO] Compiling sketch\n' },
      { tone: 'error', text: '/b/sketch.ino:4:3: error: first\n', blockId: 'a' },
      { tone: 'error', text: '/b/sketch.ino:5:3: error: second\n', blockId: 'b' },
      { tone: 'error', text: '/b/sketch.ino:9:1: error: unmapped\nexit status 1 failed\n' },
      { tone: 'plain', text: '/b/sketch.ino:4:3: note: in expansion\n' },
    ]);
    expect(block_of.mock.calls.map(([line]) => line)).toEqual(log.split('\n').slice(1, 5));
  });

});
