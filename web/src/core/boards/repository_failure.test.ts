import { describe, expect, it } from 'vitest';
import { listing_failure_text } from './repository_failure';

describe("a repository listing's failure", () => {
  it.each([
    {
      core: 'Failed to query cloud repository tree: Could not resolve host: api.github.com',
      zh: '查询云端仓库目录失败：Could not resolve host: api.github.com',
    },
    { core: 'Cloud repository tree query failed: HTTP 403', zh: '云端仓库目录查询失败：HTTP 403' },
    { core: 'No board package found in repository (board.json not found).', zh: '仓库中未找到板卡包（没有 board.json）。' },
    { core: 'Request to https://example.test timed out', zh: 'Request to https://example.test timed out' },
  ])('reads "$core" on the Chinese page and as it came on the English one', ({ core, zh }) => {
    expect(listing_failure_text(core, false)).toBe(zh);
    expect(listing_failure_text(new Error(core), true)).toBe(core);
  });
});
