import { createHash } from 'node:crypto';

import { describe, expect, it } from 'vitest';

import { sha256_hex } from './sha256';

describe('sha256_hex', () => {
  it.each(['', 'abc', 'a'.repeat(55), 'a'.repeat(56), 'a'.repeat(64), '界'.repeat(1000), 'x\r\ny'])('matches OpenSSL for %#', (text) => {
    expect(sha256_hex(text)).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
  });
});
