import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { invoke } from '../../bridge/ipc';
import { agent_text_parts, parts_text } from '../../core/ai/agent/agent_texts';
import { check_connection, default_preferences, type AiPreferences } from '../../core/ai/preferences';
import { error_text } from '../../core/commands/error_text';
import { read_setting, write_setting } from '../../storage';

const k_connection_key = 'zarn_ai_connection_v1';

function rememberConnection(value: AiPreferences) {
  write_setting(k_connection_key, JSON.stringify({ baseUrl: value.baseUrl, model: value.model }));
}

/** The model service's settings: read once per project, saved from the form or one change at a time from the footer. */
export function useAiSettings(projectKey: string, setStatus: (status: string | null) => void) {
  const { t } = useTranslation();
  const [preferences, setPreferences] = useState<AiPreferences>(() => {
    const stored = JSON.parse(read_setting(k_connection_key) ?? '{}') as Partial<AiPreferences>;
    return { ...default_preferences(), baseUrl: stored.baseUrl ?? '', model: stored.model ?? '' };
  });
  // Until the stored record arrives, a change made here would be overwritten by it and a save would
  // replace it with defaults: the settings and the footer wait for it.
  const [preferencesRead, setPreferencesRead] = useState(false);

  useEffect(() => {
    let mounted = true;
    invoke<Partial<AiPreferences> | null>('ai_load_preferences')
      .then((loaded) => {
        if (!mounted) return;
        setPreferencesRead(true);
        if (!loaded) return;
        // A record without a key keeps the key typed in this run.
        setPreferences((held) => ({ ...default_preferences(), ...loaded, apiKey: loaded.apiKey || held.apiKey }));
      })
      .catch((error) => {
        setPreferencesRead(true);
        setStatus(t('editor:aiPanel.readingTheGlobalSettingsFailed') + parts_text(agent_text_parts(error_text(error), t)));
      });
    return () => {
      mounted = false;
    };
  }, [projectKey]);

  /** The form's save; true when the settings were stored. */
  const saveSettings = async (): Promise<boolean> => {
    const problem = check_connection(preferences, t);
    if (problem) {
      setStatus(problem);
      return false;
    }
    try {
      await invoke('ai_save_preferences', { value: preferences });
      rememberConnection(preferences);
      setStatus(
        preferences.rememberKey
          ? t('editor:aiPanel.globalSettingsSavedTheKey')
          : t('editor:aiPanel.globalSettingsSavedTheKey2'),
      );
      return true;
    } catch (error) {
      setStatus(error_text(error));
      return false;
    }
  };

  // The footer's controls store their one change merged into the current record.
  const changePreferences = async (change: Partial<AiPreferences>) => {
    const next = { ...preferences, ...change };
    setPreferences(next);
    try {
      await invoke('ai_save_preferences', { value: next });
      rememberConnection(next);
    } catch (error) {
      setStatus(t('editor:aiPanel.settingsNotSaved') + parts_text(agent_text_parts(error_text(error), t)));
    }
  };

  // The models of the service as the fields stand; dropped when the address or key changed meanwhile.
  const listModels = async () => {
    const { baseUrl, apiKey } = preferences;
    try {
      const models = await invoke<string[]>('ai_list_models', { baseUrl, apiKey });
      setPreferences((held) =>
        held.baseUrl !== baseUrl || held.apiKey !== apiKey
          ? held
          : { ...held, modelChoices: models, model: held.model.trim() === '' && models.length === 1 ? models[0] : held.model },
      );
      setStatus(null);
    } catch (error) {
      setStatus(error_text(error));
    }
  };

  return { preferences, setPreferences, preferencesRead, saveSettings, changePreferences, listModels };
}

export type AiSettingsState = ReturnType<typeof useAiSettings>;
