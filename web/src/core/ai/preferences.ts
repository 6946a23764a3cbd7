import type { Translate } from '../../i18n/i18n';
// The AI connection settings the panel keeps, and the check they pass before any request.

export interface AiPreferences {
  baseUrl: string;
  model: string;
  apiKey: string;
  apiProtocol: 'chat' | 'responses';
  rememberKey: boolean;
  autoApply: boolean;
  reasoningEffort: 'auto' | 'none' | 'low' | 'medium' | 'high' | 'max';
  reasoningProtocol: 'auto' | 'standard' | 'deepseek';
  modelChoices: string[];
  contextTokens: number;
  responseTokens: number;
  autoCompact: boolean;
}

export const k_example_base_url = 'https://api.example.com/v1';

export function default_preferences(): AiPreferences {
  return {
    baseUrl: '',
    model: '',
    apiKey: '',
    apiProtocol: 'chat',
    rememberKey: true,
    autoApply: true,
    reasoningEffort: 'auto',
    reasoningProtocol: 'auto',
    modelChoices: [],
    contextTokens: 32768,
    responseTokens: 8192,
    autoCompact: true,
  };
}

const k_loopback_hosts = new Set(['localhost', '127.0.0.1', '[::1]']);

/** The first problem of the settings, or null when a request may be sent with them. */
export function check_connection(preferences: AiPreferences, t: Translate): string | null {
  const base = preferences.baseUrl.trim().replace(/\/+$/, '');
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return t('editor:preferences.enterTheCompleteApiAddress', { example_base_url: k_example_base_url });
  }
  if (url.username || url.password || base.includes('?') || base.includes('#')) {
    return t('editor:preferences.theApiAddressMustNot');
  }
  if (!(url.protocol === 'https:' || (url.protocol === 'http:' && k_loopback_hosts.has(url.hostname)))) {
    return t('editor:preferences.useHttpsForACloud');
  }
  if (!preferences.model.trim()) return t('editor:preferences.enterTheModelName');
  if (!preferences.apiKey.trim()) return t('editor:preferences.enterTheApiKeyIt');
  if (
    !['auto', 'none', 'low', 'medium', 'high', 'max'].includes(preferences.reasoningEffort) ||
    !['auto', 'standard', 'deepseek'].includes(preferences.reasoningProtocol)
  ) {
    return t('editor:preferences.theThinkingSettingsAreInvalid');
  }
  if (preferences.apiProtocol !== 'chat' && preferences.apiProtocol !== 'responses') return t('editor:preferences.unsupportedApiProtocol');
  const { contextTokens: context, responseTokens: reply } = preferences;
  if (!Number.isInteger(context) || context < 16384 || context > 262144) return t('editor:preferences.theContextBudgetMustBe');
  if (!Number.isInteger(reply) || reply < 1024 || reply > 32768 || reply > Math.floor(context / 2)) {
    return t('editor:preferences.theReplyBudgetMustBe');
  }
  if (typeof preferences.autoCompact !== 'boolean') return t('editor:preferences.theAutomaticCompactionSettingIs');
  return null;
}

export const k_deepseek_api_host = 'api.deepseek.com';


/** How a thinking level is named in the menus; the level itself is what the service is sent. */
export function thinking_level_label(level: AiPreferences['reasoningEffort'], t: Translate): string {
  return t(`editor:preferences.thinkingLevels.${level}`);
}

/** The thinking levels the service can be asked for: DeepSeek's interface has no medium level. */
export function thinking_levels(preferences: AiPreferences): AiPreferences['reasoningEffort'][] {
  let host = '';
  try {
    host = new URL(preferences.baseUrl.trim()).hostname;
  } catch {
    host = '';
  }
  const deepseek =
    preferences.apiProtocol === 'chat' &&
    (preferences.reasoningProtocol === 'deepseek' || (preferences.reasoningProtocol === 'auto' && host === k_deepseek_api_host));
  return deepseek ? ['auto', 'none', 'low', 'high', 'max'] : ['auto', 'none', 'low', 'medium', 'high', 'max'];
}
