import { describe, expect, it } from 'vitest';

import type { TaskMessage } from '../agent/task_loop';
import { drop_library_exchanges } from './library_history';

const turn = (names: string[], results: string[]): TaskMessage[] => [
  { role: 'assistant', content: '', tool_calls: names.map((name, index) => ({ id: `${name}${index}`, function: { name, arguments: '{}' } })) },
  ...results.map((content, index) => ({ role: 'tool' as const, tool_call_id: `${names[index]}${index}`, name: names[index], content })),
];

describe('drop_library_exchanges', () => {
  it('drops the drafting rounds, keeps mixed rounds, the installing one and the latest', () => {
    const user: TaskMessage = { role: 'user', content: 'request' };
    const mixed = turn(['stage_library', 'search_blocks'], ['{"staged":true}', '{"blocks":[]}']);
    const drafting = turn(['get_library_format', 'stage_library'], ['{}', '{"staged":true,"installed":false}']);
    const installing = turn(['submit_library'], ['{"installed":true}']);
    const latest = turn(['stage_library'], ['{"staged":true}']);
    expect(drop_library_exchanges([user, ...drafting, ...mixed, ...installing, ...latest])).toEqual([user, ...mixed, ...installing, ...latest]);
  });
});
