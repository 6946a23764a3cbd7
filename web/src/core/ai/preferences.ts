// The AI connection settings the panel keeps, and the check they pass before any request.

import type { TextPick } from '../locale/locale';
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
export function check_connection(preferences: AiPreferences, pick: TextPick): string | null {
  const base = preferences.baseUrl.trim().replace(/\/+$/, '');
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return pick(`请填写完整 API 地址，例如 ${k_example_base_url}`, `Enter the complete API address, for example ${k_example_base_url}`);
  }
  if (url.username || url.password || base.includes('?') || base.includes('#')) {
    return pick('API 地址不能包含账号、密码、查询参数或锚点', 'The API address must not hold a user name, a password, a query or an anchor');
  }
  if (!(url.protocol === 'https:' || (url.protocol === 'http:' && k_loopback_hosts.has(url.hostname)))) {
    return pick('云端 API 请使用 HTTPS；本机服务可以使用 HTTP', 'Use HTTPS for a cloud API; a service on this computer may use HTTP');
  }
  if (!preferences.model.trim()) return pick('请填写模型名称', 'Enter the model name');
  if (!preferences.apiKey.trim()) return pick('请填写 API 密钥；它只在当前软件会话中使用', 'Enter the API key; it is used only in this session of the program');
  if (
    !['auto', 'none', 'low', 'medium', 'high', 'max'].includes(preferences.reasoningEffort) ||
    !['auto', 'standard', 'deepseek'].includes(preferences.reasoningProtocol)
  ) {
    return pick('思考参数无效', 'The thinking settings are invalid');
  }
  if (preferences.apiProtocol !== 'chat' && preferences.apiProtocol !== 'responses') return pick('不支持的 API 协议', 'Unsupported API protocol');
  const { contextTokens: context, responseTokens: reply } = preferences;
  if (!Number.isInteger(context) || context < 16384 || context > 262144) return pick('上下文预算须为 16384–262144 tokens', 'The context budget must be 16384–262144 tokens');
  if (!Number.isInteger(reply) || reply < 1024 || reply > 32768 || reply > Math.floor(context / 2)) {
    return pick('回复预算须为 1024–32768，且不超过上下文的一半', 'The reply budget must be 1024–32768 and at most half the context');
  }
  if (typeof preferences.autoCompact !== 'boolean') return pick('自动压缩设置无效', 'The automatic compaction setting is invalid');
  return null;
}

export const k_deepseek_api_host = 'api.deepseek.com';

const k_thinking_labels: Record<AiPreferences['reasoningEffort'], [string, string]> = {
  auto: ['自动', 'Auto'],
  none: ['不思考', 'None'],
  low: ['低', 'Low'],
  medium: ['中', 'Medium'],
  high: ['高', 'High'],
  max: ['最高（需API支持）', 'Maximum (needs API support)'],
};

/** How a thinking level is named in the menus; the level itself is what the service is sent. */
export function thinking_level_label(level: AiPreferences['reasoningEffort'], pick: TextPick): string {
  const [zh, en] = k_thinking_labels[level];
  return pick(zh, en);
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
