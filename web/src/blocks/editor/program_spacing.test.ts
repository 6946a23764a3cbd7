import { describe, expect, it } from 'vitest';
import { into_view, k_program_gap, push_aside } from './program_spacing';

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

describe('into_view', () => {
  // A view from 0 to 900 with 70 kept at its right: stacks end by 830.
  const view = box(0, 0, 900, 600);
  const setup = box(24, 200, 110, 80);
  const cases: [string, ReturnType<typeof box>, ReturnType<typeof box>[], [number, number] | null][] = [
    ['a loop inside the view stays', box(440, 200, 300, 80), [setup], null],
    ['a loop past the edge moves left just enough', box(440, 200, 450, 120), [setup], [830 - 890, 0]],
    ['a loop that fits only beside setup moves up to the gap from it', box(440, 200, 648, 120), [setup], [134 + k_program_gap - 440, 0]],
    ['a loop too wide beside setup goes under it', box(440, 200, 700, 120), [setup], [24 - 440, 280 + k_program_gap - 200]],
    ['a stack with none beside it (one above) moves left just enough', box(300, 200, 700, 120), [box(24, 20, 400, 60)], [-170, 0]],
    ['a stack wider than the view, with none beside it, stays', box(100, 200, 900, 120), [], null],
    ['a stack that starts left of the view (scrolled away) stays', box(-50, 200, 950, 120), [], null],
    ['a stack that starts past the edge (scrolled away) stays', box(850, 200, 300, 120), [setup], null],
  ];
  for (const [name, stack, beside, expected] of cases) {
    it(name, () => expect(into_view(stack, beside, view, 70)).toEqual(expected));
  }
});
