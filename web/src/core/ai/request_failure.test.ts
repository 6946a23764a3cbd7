import { describe, expect, it } from 'vitest';
import { request_failure_text } from './request_failure';

describe('request_failure_text', () => {
  it("says the core's refusal to send an unredactable request in the interface language", () => {
    expect(request_failure_text('AI 请求内容无法可靠脱敏，未发送', true)).toBe('The AI request was not sent: its content could not be redacted reliably');
    expect(request_failure_text('AI 请求内容无法可靠脱敏，未发送', false)).toBe('AI 请求内容无法可靠脱敏，未发送');
    expect(request_failure_text(new Error('Empty user message'), true)).toBe('Empty user message');
  });
});
