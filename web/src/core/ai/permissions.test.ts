import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import { granted_permissions, k_no_permissions, switch_permission, type PermissionScope } from './permissions';
import { count_reply, usage_details, usage_summary } from './usage';

const scope: PermissionScope = { chatId: 'c', projectKey: 'file:/p/a.zarn', board: 'arduino:avr:uno', port: '/dev/ttyACM0', baud: 9600, baseUrl: 'https://x/v1', model: 'm' };

describe('permissions', () => {
  it('turns sending off with reading and refuses sending without reading', () => {
    const reading = switch_permission(switch_permission(k_no_permissions, 'serial', true), 'send', true);
    expect(reading).toMatchObject({ serial: true, send: true });
    expect(switch_permission(reading, 'serial', false)).toMatchObject({ serial: false, send: false });
    expect(switch_permission(k_no_permissions, 'send', true).send).toBe(false);
  });

  it('grants the switches only in the scope they were given in', () => {
    const held = { ...k_no_permissions, files: true, upload: true };
    expect(granted_permissions(held, scope, { ...scope })).toEqual(held);
    for (const key of Object.keys(scope) as Array<keyof PermissionScope>) {
      const moved = { ...scope, [key]: typeof scope[key] === 'number' ? 115200 : 'other' };
      expect(granted_permissions(held, scope, moved), key).toEqual(k_no_permissions);
    }
  });
});

describe('usage', () => {
  it('shows the estimate in thousands and the budget in units of 1,024', () => {
    const usage = { estimatedTokens: 1234, contextTokens: 32768, responseTokens: 8192, compressions: 0, requests: 2, promptTokens: null, completionTokens: null };
    expect(usage_summary(usage)).toBe('≈1.2k / 32k');
    const chinese = translator('zh-CN');
    const english = translator('en-US');
    expect(usage_details(usage, chinese)).toEqual(['上下文预算 32k · 回复预留 8192 tokens · 2 次请求']);
    expect(usage_details({ ...usage, promptTokens: 900, completionTokens: 40 }, chinese)[1]).toBe('服务商返回：输入 900 / 输出 40 tokens（本次合计）');
    expect(usage_details({ ...usage, promptTokens: 900, completionTokens: 40 }, english)).toEqual([
      'Context budget 32k · reply reserve 8192 tokens · 2 request(s)',
      'The provider reports: input 900 / output 40 tokens (this task in total)',
    ]);
  });

  it('adds up the service figures only where a reply gave them', () => {
    const none = { requests: 0, promptTokens: null, completionTokens: null };
    const once = count_reply(none, { promptTokens: 100, completionTokens: null });
    expect(count_reply(once, { promptTokens: 20, completionTokens: 5 })).toEqual({ requests: 2, promptTokens: 120, completionTokens: 5 });
  });
});
