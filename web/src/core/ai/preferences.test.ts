import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import { check_connection, default_preferences, thinking_level_label, thinking_levels } from './preferences';

const zh = translator('zh-CN');

describe('check_connection', () => {
  const ready = { ...default_preferences(), baseUrl: 'https://api.example.com/v1/', model: 'm', apiKey: 'k' };

  it('accepts https anywhere and http only on this machine', () => {
    expect(check_connection(ready, zh)).toBeNull();
    expect(check_connection({ ...ready, baseUrl: 'http://127.0.0.1:8080/v1' }, zh)).toBeNull();
    expect(check_connection({ ...ready, baseUrl: 'http://api.example.com/v1' }, zh)).toBe('云端 API 请使用 HTTPS；本机服务可以使用 HTTP');
  });

  it('refuses credentials, queries and fragments in the address', () => {
    for (const baseUrl of ['https://u:p@h/v1', 'https://h/v1?x=1', 'https://h/v1#a']) {
      expect(check_connection({ ...ready, baseUrl }, zh)).toBe('API 地址不能包含账号、密码、查询参数或锚点');
    }
  });

  it('needs a model, a key and budgets that hold', () => {
    expect(check_connection({ ...ready, model: ' ' }, zh)).toBe('请填写模型名称');
    expect(check_connection({ ...ready, apiKey: '' }, zh)).toBe('请填写 API 密钥；它只在当前软件会话中使用');
    expect(check_connection({ ...ready, apiKey: '' }, translator('en-US'))).toBe('Enter the API key; it is used only in this session of the program');
    expect(check_connection({ ...ready, responseTokens: 16385 }, zh)).toBe('回复预算须为 1024–32768，且不超过上下文的一半');
  });
});

describe('thinking_levels', () => {
  it('leaves out medium for DeepSeek', () => {
    const base = { ...default_preferences(), baseUrl: 'https://api.deepseek.com/v1' };
    expect(thinking_levels(base)).not.toContain('medium');
    expect(thinking_levels({ ...base, reasoningProtocol: 'standard' })).toContain('medium');
    expect(thinking_levels({ ...base, apiProtocol: 'responses' })).toContain('medium');
  });
});

it('names every thinking level in the language of the page', () => {
  for (const level of ['auto', 'none', 'low', 'medium', 'high', 'max'] as const) {
    expect(thinking_level_label(level, zh), level).toMatch(/^[^A-Za-z]*(API)?[^A-Za-z]*$/u);
    expect(thinking_level_label(level, translator('en-US')), level).not.toMatch(/\p{Script=Han}/u);
  }
  expect(thinking_level_label('max', zh)).toBe('最高（需API支持）');
});
