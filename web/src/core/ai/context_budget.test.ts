import { describe, expect, it } from 'vitest';

import { CompactionError, estimate_tokens, history_to_send, prepare_history, summary_of_reply, type StoredMessage } from './context_budget';

const messages = (count: number, size = 3000): StoredMessage[] =>
  Array.from({ length: count }, (_, index) => ({ id: `m${index}`, role: index % 2 ? 'assistant' : 'user', text: `${index}:${'x'.repeat(size)}` }));
const settings = { contextTokens: 16384, responseTokens: 8192, autoCompact: true };

describe('estimate_tokens', () => {
  it('counts ASCII by three, other characters twice and every image as 2400', () => {
    expect(estimate_tokens('abc')).toBe(14);
    expect(estimate_tokens('字')).toBe(15);
    expect(estimate_tokens({ images: ['data:image/png;base64,AAAA'] })).toBe(2420);
    const attachment = { id: 'a', name: 'p.png', kind: 'image', size: 9, mime: 'image/jpeg', content: 'data:image/jpeg;base64,' + 'A'.repeat(90000) };
    expect(estimate_tokens({ attachments: [attachment] })).toBeLessThan(2500);
  });
});

describe('prepare_history', () => {
  it('leaves a history within the target alone', async () => {
    const result = await prepare_history({ messages: messages(3), memory: undefined, fixedTokens: 100, settings, summarise: () => Promise.reject(new Error('not called')) });
    expect(result.memory).toBeUndefined();
    expect(result.history.map((message) => message.content.slice(0, 2))).toEqual(['0:', '1:', '2:']);
  });

  it('summarises the oldest messages but the last two', async () => {
    const asked: string[] = [];
    const result = await prepare_history({
      messages: messages(10),
      memory: undefined,
      fixedTokens: 100,
      settings,
      summarise: async (text) => (asked.push(text), 'goal: blink'),
    });
    expect(asked).toHaveLength(1);
    expect(asked[0]).toContain('用户：0:');
    expect(asked[0]).toContain('助手：7:');
    expect(asked[0]).not.toContain('8:');
    expect(result.memory).toEqual({ summary: 'goal: blink', throughId: 'm7', compressions: 1 });
    expect(result.history).toHaveLength(3);
    expect(result.history[0].content).toMatch(/^以下是旧对话的压缩资料.*\ngoal: blink$/s);
    expect(result.history.slice(1).map((message) => message.content.slice(0, 2))).toEqual(['8:', '9:']);
  });

  it('refuses without compaction, or when a summary does not shrink the context', async () => {
    const cases: Array<[string, Partial<typeof settings>, string, string]> = [
      ['auto compaction off', { autoCompact: false }, 'unused', '上下文已满，聊天记录已保留。请开启自动压缩、提高预算或新建聊天'],
      ['a summary as long as the batch', {}, '字'.repeat(11999), '压缩未缩小上下文，保留原聊天，请提高预算或新建聊天'],
      ['an empty summary', {}, '', '压缩结果无效，保留原聊天，请重试'],
    ];
    for (const [name, change, summary, expected] of cases) {
      let calls = 0;
      const run = prepare_history({
        messages: messages(10),
        memory: undefined,
        fixedTokens: 100,
        settings: { ...settings, ...change },
        summarise: async () => (calls += 1, summary),
      });
      await expect(run, name).rejects.toThrow(expected);
      if (change.autoCompact === false) expect(calls, name).toBe(0);
    }
  });

  it('keeps the memory of finished rounds when a later one fails', async () => {
    let round = 0;
    const error = await prepare_history({
      messages: messages(40),
      memory: undefined,
      fixedTokens: 100,
      settings,
      summarise: async () => (round += 1) === 1 ? 'first' : 'z'.repeat(20000),
    }).catch((failure: unknown) => failure);
    expect(error).toBeInstanceOf(CompactionError);
    expect((error as CompactionError).memory).toMatchObject({ summary: 'first', compressions: 1 });
  });

  it('fails when even the last two messages exceed the allowance', async () => {
    await expect(
      prepare_history({ messages: messages(2, 30000), memory: undefined, fixedTokens: 100, settings, summarise: async () => 's' }),
    ).rejects.toThrow('压缩后仍超出上下文预算，请提高预算或拆分需求；聊天记录保留');
  });
});

describe('history_to_send', () => {
  it('lists attachments and carries images with their message', () => {
    const image = { id: 'i1', name: 'board.jpg', size: 5, kind: 'image' as const, mime: 'image/jpeg', content: 'data:image/jpeg;base64,AAAA' };
    const history = history_to_send([{ id: 'm0', role: 'user', text: 'see __ZARN_PRIVATE_1__', attachments: [image] }], undefined);
    expect(history).toEqual([
      {
        role: 'user',
        content: 'see [历史私密值，须重新读取当前工程]\n附件清单：[{"id":"i1","name":"board.jpg","kind":"image","size":5}]',
        images: ['data:image/jpeg;base64,AAAA'],
      },
    ]);
  });
});

describe('summary_of_reply', () => {
  it('accepts only a finished text without tool calls', () => {
    expect(summary_of_reply({ content: ' ok ', finishReason: 'stop' })).toBe('ok');
    for (const reply of [{ content: 'x', finishReason: 'length' }, { content: '', finishReason: 'stop' }, { content: 'x', finishReason: 'stop', toolCalls: [{}] }]) {
      expect(() => summary_of_reply(reply)).toThrow('上下文压缩未完整完成，原聊天记录保留，请重试');
    }
  });
});
