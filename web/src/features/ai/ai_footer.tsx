import { useTranslation } from 'react-i18next';
import { useState } from 'react';

import { thinking_level_label, thinking_levels, type AiPreferences } from '../../core/ai/preferences';
import { usage_details, usage_summary, type AiUsage } from '../../core/ai/usage';


const k_custom_model = '\u0000custom';

/** The panel's footer: usage against the budget, and the model, thinking level and apply mode. */
export function AiFooter({
  usage,
  preferences,
  disabled,
  saveState,
  onChange,
  onCustomModel,
}: {
  usage: AiUsage;
  preferences: AiPreferences;
  disabled: boolean;
  saveState: string;
  onChange: (change: Partial<AiPreferences>) => void;
  onCustomModel: () => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const models = [...new Set([preferences.model, ...preferences.modelChoices].filter(Boolean))];
  return (
    <footer className="ai-footer" data-zarn-role="ai-usage">
      <div className="ai-footer-row">
        <button type="button" className="button" data-zarn-role="ai-usage-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          {usage_summary(usage)}
        </button>
        <select
          aria-label={t('editor:aiFooter.model')}
          data-zarn-role="ai-footer-model"
          disabled={disabled}
          value={preferences.model}
          onChange={(event) => (event.target.value === k_custom_model ? onCustomModel() : onChange({ model: event.target.value, reasoningEffort: 'auto' }))}
        >
          {!preferences.model && <option value="">—</option>}
          {models.map((model) => (
            <option key={model} value={model}>
              {model}
            </option>
          ))}
          <option value={k_custom_model}>{t('editor:aiFooter.enterByHand')}</option>
        </select>
        <select
          aria-label={t('editor:aiFooter.thinkingLevel')}
          disabled={disabled}
          value={preferences.reasoningEffort}
          onChange={(event) => onChange({ reasoningEffort: event.target.value as AiPreferences['reasoningEffort'] })}
        >
          {thinking_levels(preferences).map((level) => (
            <option key={level} value={level}>
              {thinking_level_label(level, t)}
            </option>
          ))}
        </select>
        <label className="ai-check">
          <input type="checkbox" data-zarn-role="ai-auto-apply" disabled={disabled} checked={preferences.autoApply} onChange={(event) => onChange({ autoApply: event.target.checked })} />
          {t('editor:aiFooter.applyAutomatically')}
        </label>
      </div>
      {open && (
        <div className="ai-footer-details" data-zarn-role="ai-usage-details">
          {usage_details(usage, t).map((line) => (
            <p key={line}>{line}</p>
          ))}
          <p>{saveState}</p>
        </div>
      )}
    </footer>
  );
}
