import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import { check_pending, classify_file, decode_text_file, k_attachment_accept, scaled_size, type Attachment } from './attachments';

const zh = translator('zh-CN');

const file = (content: string, kind: Attachment['kind'] = 'text'): Attachment => ({
  id: `id-${content.length}-${Math.random()}`,
  name: 'a.txt',
  size: content.length,
  kind,
  mime: 'text/plain',
  content,
});

describe('classify_file', () => {
  const cases: Array<[string, number, string]> = [
    ['photo.PNG', 1000, 'image'],
    ['photo.jpg', 13 * 1024 * 1024, '图片不能超过 12 MB'],
    ['sketch.ino', 384_000, 'text'],
    ['big.log', 384_001, '文本附件不能超过 384000 字节'],
    ['manual.pdf', 10, 'PDF、Office 和 ZIP 文件无法直接读取，请先转换为文本或图片后添加'],
    ['tool.exe', 10, '不支持的附件类型'],
  ];
  it.each(cases)('%s of %i bytes', (name, size, expected) => {
    const result = classify_file(name, size, zh);
    expect('error' in result ? result.error : result.kind).toBe(expected);
  });

  it('offers the picker every accepted extension', () => {
    expect(k_attachment_accept).toBe('.png,.jpg,.jpeg,.webp,.txt,.md,.log,.csv,.json,.xml,.yaml,.yml,.ino,.c,.cpp,.h,.hpp,.py,.js,.ts,.zarn,.mix');
  });
});

describe('decode_text_file', () => {
  it('reads strict UTF-8 and refuses anything else', () => {
    expect(decode_text_file(new TextEncoder().encode('引脚 13'), zh)).toBe('引脚 13');
    for (const bytes of [[0xc3, 0x28], [0x61, 0xe5, 0xbc], [0x61, 0x00, 0x62]]) {
      expect(decode_text_file(new Uint8Array(bytes), zh)).toEqual({ error: '不是 UTF-8 文本，请转换编码后添加' });
    }
  });
});

describe('check_pending', () => {
  it('holds the limits per message and per chat', () => {
    expect(check_pending([file('a'), file('b'), file('c'), file('d')], 0, zh)).toBeNull();
    expect(check_pending([file('a'), file('b'), file('c'), file('d'), file('e')], 0, zh)).toBe('每条消息最多附加 4 个文件');
    // Bytes, not characters: 900,000 three-byte characters pass the count but not the message limit.
    expect(check_pending([file('字'.repeat(900_000))], 0, zh)).toBe('这条消息的附件过大，请分批发送');
    expect(check_pending([file('x'.repeat(1_000_000))], 6_388_609, zh)).toBe('这份聊天的附件接近上限，请新建聊天后添加；已有附件保留。');
    expect(check_pending([file('x'.repeat(1_000_000))], 6_388_608, zh)).toBeNull();
  });
});

describe('scaled_size', () => {
  it('keeps the longer side within 1600 pixels', () => {
    expect(scaled_size(4000, 3000)).toEqual({ width: 1600, height: 1200 });
    expect(scaled_size(900, 1800)).toEqual({ width: 800, height: 1600 });
    expect(scaled_size(640, 480)).toEqual({ width: 640, height: 480 });
  });
});
