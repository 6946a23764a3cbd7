import type { Dispatch, SetStateAction } from 'react';
import { thinking_level_label, thinking_levels, type AiPreferences } from '../../core/ai/preferences';
import { useBilingual } from '../../i18n/i18n';

/** The model service's address, key, model and budgets; saved with the form's button. */
export function AiSettings({
  preferences,
  setPreferences,
  preferencesRead,
  onSave,
  onListModels,
}: {
  preferences: AiPreferences;
  setPreferences: Dispatch<SetStateAction<AiPreferences>>;
  preferencesRead: boolean;
  onSave: () => void;
  onListModels: () => void;
}) {
  const { pick } = useBilingual();
  const set = <K extends keyof AiPreferences>(key: K, value: AiPreferences[K]) => setPreferences((held) => ({ ...held, [key]: value }));
  return (
    <form
      className="ai-settings"
      onSubmit={(event) => {
        event.preventDefault();
        onSave();
      }}
    >
      <fieldset className="ai-settings-fields" disabled={!preferencesRead}>
        <label>
          {pick('API 地址', 'API base address')}
          <input
            data-zarn-role="ai-base-url"
            value={preferences.baseUrl}
            placeholder="https://api.example.com/v1"
            onChange={(event) => {
              const baseUrl = event.target.value;
              // A new service never receives the key of the old one.
              setPreferences((held) => (held.baseUrl === baseUrl ? held : { ...held, baseUrl, apiKey: '', modelChoices: [], reasoningEffort: 'auto' }));
            }}
          />
        </label>
        <label>
          {pick('模型', 'Model')}
          <input data-zarn-role="ai-model" list="zarn-ai-models" value={preferences.model} onChange={(event) => set('model', event.target.value)} />
          <datalist id="zarn-ai-models">
            {preferences.modelChoices.map((model) => (
              <option key={model} value={model} />
            ))}
          </datalist>
        </label>
        <label>
          {pick('API 密钥', 'API key')}
          <input
            data-zarn-role="ai-key"
            type="password"
            autoComplete="off"
            value={preferences.apiKey}
            onChange={(event) => {
              const apiKey = event.target.value;
              setPreferences((held) => ({ ...held, apiKey, modelChoices: [] }));
            }}
          />
        </label>
        <button
          type="button"
          className="button"
          data-zarn-role="ai-list-models"
          disabled={!preferences.baseUrl.trim() || !preferences.apiKey.trim()}
          onClick={onListModels}
        >
          {pick('获取服务商模型列表', "Fetch the provider's models")}
        </button>
        <label>
          {pick('接口协议', 'Protocol')}
          <select value={preferences.apiProtocol} onChange={(event) => set('apiProtocol', event.target.value as AiPreferences['apiProtocol'])}>
            <option value="chat">Chat Completions</option>
            <option value="responses">Responses</option>
          </select>
        </label>
        {preferences.apiProtocol === 'chat' && (
          <label>
            {pick('思考参数协议', 'Thinking parameters')}
            <select
              value={preferences.reasoningProtocol}
              onChange={(event) =>
                setPreferences((held) => ({ ...held, reasoningProtocol: event.target.value as AiPreferences['reasoningProtocol'], reasoningEffort: 'auto' }))
              }
            >
              <option value="auto">{pick('自动', 'Automatic')}</option>
              <option value="standard">{pick('标准', 'Standard')}</option>
              <option value="deepseek">DeepSeek</option>
            </select>
          </label>
        )}
        <label>
          {pick('思考强度', 'Thinking level')}
          <select value={preferences.reasoningEffort} onChange={(event) => set('reasoningEffort', event.target.value as AiPreferences['reasoningEffort'])}>
            {thinking_levels(preferences).map((level) => (
              <option key={level} value={level}>
                {thinking_level_label(level, pick)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {pick('上下文预算（tokens）', 'Context budget (tokens)')}
          <input
            data-zarn-role="ai-context-tokens"
            type="number"
            min={16384}
            max={262144}
            value={preferences.contextTokens}
            onChange={(event) => set('contextTokens', Number(event.target.value))}
          />
        </label>
        <label>
          {pick('回复预留（tokens）', 'Reply reserve (tokens)')}
          <input
            data-zarn-role="ai-response-tokens"
            type="number"
            min={1024}
            max={32768}
            value={preferences.responseTokens}
            onChange={(event) => set('responseTokens', Number(event.target.value))}
          />
        </label>
        <label className="ai-check">
          <input data-zarn-role="ai-auto-compact" type="checkbox" checked={preferences.autoCompact} onChange={(event) => set('autoCompact', event.target.checked)} />
          {pick('上下文将满时自动压缩旧对话', 'Compact older messages when the context fills up')}
        </label>
        <label className="ai-check">
          <input type="checkbox" checked={preferences.rememberKey} onChange={(event) => set('rememberKey', event.target.checked)} />
          {pick('在本机加密保存密钥', 'Keep the key encrypted on this computer')}
        </label>
        <button type="submit" className="button primary" data-zarn-role="ai-settings-save">
          {pick('保存设置', 'Save settings')}
        </button>
        </fieldset>
    </form>
  );
}
