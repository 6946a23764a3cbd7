import { useTranslation } from 'react-i18next';
import type { Dispatch, SetStateAction } from 'react';
import { thinking_level_label, thinking_levels, type AiPreferences } from '../../core/ai/preferences';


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
  const { t } = useTranslation();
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
          {t('editor:aiSettings.apiBaseAddress')}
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
          {t('editor:aiSettings.model')}
          <input data-zarn-role="ai-model" list="zarn-ai-models" value={preferences.model} onChange={(event) => set('model', event.target.value)} />
          <datalist id="zarn-ai-models">
            {preferences.modelChoices.map((model) => (
              <option key={model} value={model} />
            ))}
          </datalist>
        </label>
        <label>
          {t('editor:aiSettings.apiKey')}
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
          {t('editor:aiSettings.fetchTheProviderSModels')}
        </button>
        <label>
          {t('editor:aiSettings.protocol')}
          <select value={preferences.apiProtocol} onChange={(event) => set('apiProtocol', event.target.value as AiPreferences['apiProtocol'])}>
            <option value="chat">Chat Completions</option>
            <option value="responses">Responses</option>
          </select>
        </label>
        {preferences.apiProtocol === 'chat' && (
          <label>
            {t('editor:aiSettings.thinkingParameters')}
            <select
              value={preferences.reasoningProtocol}
              onChange={(event) =>
                setPreferences((held) => ({ ...held, reasoningProtocol: event.target.value as AiPreferences['reasoningProtocol'], reasoningEffort: 'auto' }))
              }
            >
              <option value="auto">{t('editor:aiSettings.automatic')}</option>
              <option value="standard">{t('editor:aiSettings.standard')}</option>
              <option value="deepseek">DeepSeek</option>
            </select>
          </label>
        )}
        <label>
          {t('editor:aiSettings.thinkingLevel')}
          <select value={preferences.reasoningEffort} onChange={(event) => set('reasoningEffort', event.target.value as AiPreferences['reasoningEffort'])}>
            {thinking_levels(preferences).map((level) => (
              <option key={level} value={level}>
                {thinking_level_label(level, t)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('editor:aiSettings.contextBudgetTokens')}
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
          {t('editor:aiSettings.replyReserveTokens')}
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
          {t('editor:aiSettings.compactOlderMessagesWhenThe')}
        </label>
        <label className="ai-check">
          <input type="checkbox" checked={preferences.rememberKey} onChange={(event) => set('rememberKey', event.target.checked)} />
          {t('editor:aiSettings.keepTheKeyEncryptedOn')}
        </label>
        <button type="submit" className="button primary" data-zarn-role="ai-settings-save">
          {t('editor:aiSettings.saveSettings')}
        </button>
        </fieldset>
    </form>
  );
}
