import { describe, expect, it } from 'vitest';

import type { Attachment } from '../attachments';
import type { StoredMessage } from '../context_budget';
import { conversation_tools, k_attachment_note, read_attachment, read_chat_history } from './conversation_tools';

const messages: StoredMessage[] = [
  { id: 'm1', role: 'user', text: 'blink on 13' },
  { id: 'm2', role: 'assistant', text: 'x'.repeat(6_500) },
  { id: 'm3', role: 'user', text: 'servo on 9' },
  { id: 'm4', role: 'user', text: 'Blink faster' },
];
const files: Attachment[] = [
  { id: 'a1', name: 'notes.txt', size: 7_000, kind: 'text', mime: 'text/plain', content: 'y'.repeat(7_000) },
  { id: 'a2', name: 'board.png', size: 10, kind: 'image', mime: 'image/png', content: 'data:image/png;base64,AA' },
];

describe('the chat tools', () => {
  it('page the history, filter it and read a long message on', () => {
    const first = read_chat_history(messages, {});
    expect(first.messages.map((message) => message.id)).toEqual(['m1', 'm2', 'm3']);
    expect(first.nextOffset).toBe(3);
    expect(first.messages[1].nextTextOffset).toBe(6_000);
    expect(read_chat_history(messages, { query: 'BLINK' }).messages.map((message) => message.id)).toEqual(['m1', 'm4']);
    expect(read_chat_history(messages, { messageId: 'm2', textOffset: 6_000 }).messages[0].text).toHaveLength(500);
    expect(() => read_chat_history(messages, { query: 'q'.repeat(201) })).toThrow('聊天查询最多200字符');
  });

  it('read text attachments in pages and say that images are not text', () => {
    expect(read_attachment(files, { id: 'a1', offset: 6_000 })).toMatchObject({ text: 'y'.repeat(1_000), nextOffset: null, note: k_attachment_note });
    expect(read_attachment(files, { id: 'a2' })).not.toHaveProperty('text');
    expect(() => read_attachment(files, { id: 'zz' })).toThrow('附件不存在：zz');
    expect(conversation_tools(messages, []).map((tool) => tool.definition.function.name)).toEqual(['read_chat_history']);
  });
});
