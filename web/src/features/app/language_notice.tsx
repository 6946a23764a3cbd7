// A notice while the page stays in Chinese because the chosen language's texts failed to load.
import { useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import { failed_locale, on_failed_locale } from '../../i18n/i18n';

export function LanguageNotice() {
  const { t } = useTranslation();
  const failed = useSyncExternalStore(on_failed_locale, failed_locale);
  if (failed === null) return null;
  return (
    <div className="language-notice" role="status" data-zarn-role="language-notice">
      {t('common:language.notLoaded')}
    </div>
  );
}
