import { describe, expect, it } from 'vitest';

import { apply_in_order, apply_record, effective_prompt, k_checkpoint_reason, k_sources_changed } from './proposal_apply';

describe('applying a proposal', () => {
  function steps(options: { checkpoint?: () => Promise<unknown>; members?: string | null; identity?: string }) {
    const order: string[] = [];
    return {
      order,
      steps: {
        checkpoint: async (reason: string) => {
          order.push(`checkpoint ${reason}`);
          return options.checkpoint?.();
        },
        verifiedMembers: options.members ?? null,
        sourceIdentity: async () => {
          order.push('identity');
          return options.identity ?? 'm1';
        },
        replace: () => {
          order.push('replace');
          return 'applied';
        },
      },
    };
  }

  it('stores the checkpoint before the workspace changes and checks compiled sources', async () => {
    const plain = steps({});
    expect(await apply_in_order(plain.steps)).toBe('applied');
    expect(plain.order).toEqual([`checkpoint ${k_checkpoint_reason}`, 'replace']);
    const verified = steps({ members: 'm1' });
    await apply_in_order(verified.steps);
    expect(verified.order).toEqual([`checkpoint ${k_checkpoint_reason}`, 'identity', 'replace']);
  });

  it('changes nothing when the checkpoint fails or the sources changed since the compile', async () => {
    const failed = steps({ checkpoint: async () => Promise.reject(new Error('disk full')) });
    await expect(apply_in_order(failed.steps)).rejects.toThrow('disk full');
    const changed = steps({ members: 'm1', identity: 'm2' });
    await expect(apply_in_order(changed.steps)).rejects.toThrow(k_sources_changed);
    expect([...failed.order, ...changed.order]).not.toContain('replace');
  });

  it('records who applied what', () => {
    const proposal = { added: 1, changed: 1, removed: 0, changes: [{ kind: 'added' as const, before: '', after: 'write 12' }, { kind: 'changed' as const, before: 'a', after: 'b' }] };
    expect(apply_record(proposal, true)).toBe('操作记录：AI 已自动应用本次修改。新增 1 · 修改 1 · 删除 0\n+ write 12\n~ b\n可撤销；尚未验证真机。');
    expect(apply_record(proposal, false)).toContain('用户已确认应用');
  });
});

describe('a prompt that only asks to go on', () => {
  it('means the last earlier real request', () => {
    const earlier = ['blink on 13', '继续'];
    const rows: [string, string, boolean][] = [
      ['继续', 'blink on 13', true],
      ['继续吧！', 'blink on 13', true],
      ['Go ahead.', 'blink on 13', true],
      ['你自己做不就好了', 'blink on 13', true],
      ['继续把LED改成12', '继续把LED改成12', false],
    ];
    for (const [prompt, meant, continued] of rows) expect(effective_prompt(prompt, earlier), prompt).toEqual({ prompt: meant, continued });
  });
});
