import { describe, expect, it } from 'vitest';
import { address_for_provider, provider_of_address, source_to_read, stored_source, store_source } from './registry_source';

function memory() {
  const values = new Map<string, string>();
  return { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value) };
}

describe('registry source', () => {
  it.each([
    ['https://gitee.com/o/r', 'gitee'],
    ['https://github.com/o/r', 'github'],
    ['http://127.0.0.1:8080/github/o', null],
    ['https://example.net/gitee.json', null],
  ])('%s names %s', (address, provider) => {
    expect(provider_of_address(address)).toBe(provider);
  });

  it('corrects the provider to the address and remembers an address per provider', () => {
    const store = memory();
    expect(stored_source(store)).toEqual({ provider: 'gitee', address: '' });
    store_source(store, source_to_read('gitee', ' https://github.com/o/r '));
    store_source(store, source_to_read('gitee', 'https://gitee.com/o/g'));
    expect(address_for_provider(store, 'github')).toBe('https://github.com/o/r');
    expect(stored_source(store)).toEqual({ provider: 'gitee', address: 'https://gitee.com/o/g' });
  });
});
