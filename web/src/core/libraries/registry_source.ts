// Where the library manager reads block libraries from: a provider ("gitee", "github" or "auto") and a
// repository address, each provider remembering its own last address in local storage.

export type Provider = 'gitee' | 'github' | 'auto';

export interface SettingsStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const k_provider_key = 'zarn_custom_registry_provider';
const k_url_key = 'zarn_custom_registry_url';

/** The default repository of each provider: none is built in, the user names one. */
export const k_default_addresses: Record<Provider, string> = { gitee: '', github: '', auto: '' };

function url_key(provider: Provider): string {
  return provider === 'auto' ? k_url_key : `${k_url_key}_${provider}`;
}

function as_provider(value: string | null): Provider {
  return value === 'github' || value === 'auto' || value === 'gitee' ? value : 'gitee';
}

/** The service the address's host part names, if any. */
export function provider_of_address(address: string): Provider | null {
  const host = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/]*@)?([^/:?#]+)/i.exec(address.trim())?.[1]?.toLowerCase() ?? '';
  if (host.includes('gitee')) return 'gitee';
  if (host.includes('github')) return 'github';
  return null;
}

export interface RegistrySource {
  provider: Provider;
  address: string;
}

/** The stored provider and its remembered address (or the last address, or its default). */
export function stored_source(store: SettingsStore): RegistrySource {
  const provider = as_provider(store.getItem(k_provider_key));
  return { provider, address: store.getItem(url_key(provider)) ?? store.getItem(k_url_key) ?? k_default_addresses[provider] };
}

/** The address a provider switch shows: the provider's remembered one, else its default. */
export function address_for_provider(store: SettingsStore, provider: Provider): string {
  return store.getItem(url_key(provider)) ?? k_default_addresses[provider];
}

/** The source a read uses: the provider corrected to the one the address names. */
export function source_to_read(provider: Provider, address: string): RegistrySource {
  const trimmed = address.trim();
  return { provider: provider_of_address(trimmed) ?? provider, address: trimmed };
}

export function store_source(store: SettingsStore, source: RegistrySource): void {
  store.setItem(k_provider_key, source.provider);
  store.setItem(k_url_key, source.address);
  store.setItem(url_key(source.provider), source.address);
}
