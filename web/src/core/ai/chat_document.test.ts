import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { new_chat, stored_attachment_bytes, title_from } from './chat_document';

describe('chat document', () => {
  it.each([
    ['  blink\n the   LED  ', 'blink the LED'],
    ['灯'.repeat(70), '灯'.repeat(60)],
    // A character outside the basic plane is never cut in half.
    ['😀'.repeat(61), '😀'.repeat(60)],
  ])('titles %j from the first prompt', (text, title) => {
    expect(title_from(text)).toBe(title);
  });

  it('counts the stored bytes of every message attachment, not of the draft', () => {
    const chat = new_chat('file:/p/a.zarn', translator('en-US'));
    expect(chat.title).toBe('New chat');
    const file = (content: string) => ({ id: content, name: 'a.txt', size: 0, kind: 'text' as const, mime: 'text/plain', content });
    chat.messages.push({ id: '1', role: 'user', text: 'a', attachments: [file('abc'), file('引')] }, { id: '2', role: 'assistant', text: 'b' });
    chat.draftAttachments = [file('not counted')];
    expect(stored_attachment_bytes(chat)).toBe(6);
  });
});
