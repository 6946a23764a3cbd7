import { describe, expect, it } from 'vitest';
import { k_program_gap, push_aside } from './program_spacing';

const box = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height });

describe('push_aside', () => {
  // Setup under the definitions, loop beside them, as a new project lays them out.
  const setup = box(24, 217, 150, 90);
  const cases: [string, ReturnType<typeof box>, ReturnType<typeof box>, [number, number] | null][] = [
    ['setup with a wide block reaches loop beside it: loop moves right', box(24, 96, 460, 90), box(440, 96, 120, 90), [24 + 460 + k_program_gap - 440, 0]],
    ['a tall setup reaches the loop below it: loop moves down', setup, box(24, 330, 120, 90), [0, 217 + 90 + k_program_gap - 330]],
    ['a loop already clear of setup stays', setup, box(440, 96, 120, 300), null],
    ['a loop beside a short setup, above its hat, stays', box(24, 217, 500, 90), box(440, 96, 120, 90), null],
    ['a stack to the left of the one that grew is never pulled', box(440, 96, 400, 300), setup, null],
    ['exactly the gap apart: clear', box(24, 96, 368, 90), box(440, 96, 120, 90), null],
  ];
  for (const [name, stack, next, expected] of cases) {
    it(name, () => expect(push_aside(stack, next)).toEqual(expected));
  }
});
