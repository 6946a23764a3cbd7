// The settings dialog: on the home screen also software updates and the data storage folder; always the
// languages, the interface theme and the block skin. Every choice applies at once and is stored.
import './settings.css';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/modal';
import { normalize_block_locale, normalize_locale, k_block_locale_key, type BlockLocale, type ThemeMode, type UiLocale } from '../../core/locale/locale';
import { k_skin_ids, k_skin_key, normalize_skin, type SkinId } from '../../core/workspace/skins';
import { set_block_locale, set_ui_locale } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';
import { useTheme } from '../../theme';
import { k_skin_cards, skin_description, skin_name } from './skin_cards';
import { StorageSection } from './storage_section';
import { UpdateSection, type Updates } from './updates';

const k_ui_locales: [UiLocale, string][] = [
  ['zh-CN', '简体中文'],
  ['en-US', 'English'],
];
const k_theme_modes: ThemeMode[] = ['light', 'dark', 'system'];

function LanguageSection() {
  const { t, i18n } = useTranslation();
  
  const [blockLocale, setBlockLocale] = useState<BlockLocale>(() => normalize_block_locale(read_setting(k_block_locale_key)));
  useEffect(() => {
    const changed = (event: Event) => setBlockLocale(normalize_block_locale((event as CustomEvent<{ locale?: unknown }>).detail?.locale));
    window.addEventListener('zarn:i18n:block-locale-changed', changed);
    return () => window.removeEventListener('zarn:i18n:block-locale-changed', changed);
  }, []);
  const current = normalize_locale(i18n.language);
  return (
    <section className="settings-section" data-zarn-role="settings-language">
      <h3>{t('settings.language.title')}</h3>
      <div className="segmented" role="group" aria-label={t('settings.language.interface')}>
        {k_ui_locales.map(([locale, label]) => (
          // Each language is named in itself, so that a reader of either finds their own.
          <button key={locale} type="button" lang={locale} aria-pressed={current === locale} onClick={() => void set_ui_locale(locale)}>
            {label}
          </button>
        ))}
      </div>
      <label className="dialog-field">
        {t('settings.language.block')}
        <select
          value={blockLocale}
          onChange={(event) => {
            setBlockLocale(normalize_block_locale(event.target.value));
            void set_block_locale(event.target.value);
          }}
          data-zarn-role="block-language"
        >
          <option value="follow-ui">{t('common:settingsDialog.followTheInterface')}</option>
          <option value="zh-CN" lang="zh-CN">简体中文</option>
          <option value="en-US" lang="en-US">English</option>
        </select>
      </label>
      <p className="muted">{t('settings.language.blockDescription')}</p>
    </section>
  );
}

function ThemeSection() {
  const { t } = useTranslation();
  const { mode, resolvedTheme, setThemeMode } = useTheme();
  return (
    <section className="settings-section" data-zarn-role="settings-theme">
      <h3>{t('settings.appearance.interfaceTheme.label')}</h3>
      <div className="card-grid">
        {k_theme_modes.map((value) => (
          <button key={value} type="button" className="choice-card" aria-pressed={mode === value} onClick={() => setThemeMode(value)}>
            <strong>
              {mode === value && <span aria-hidden="true">✓ </span>}
              {t(`settings.appearance.interfaceTheme.options.${value}.label`)}
            </strong>
            <span className="muted">{t(`settings.appearance.interfaceTheme.options.${value}.description`)}</span>
          </button>
        ))}
      </div>
      <p className="muted">
        {t('settings.appearance.interfaceTheme.current', {
          theme: t(`settings.appearance.interfaceTheme.options.${resolvedTheme}.label`),
        })}
      </p>
    </section>
  );
}

function SkinSection({ onSkin, disabled }: { onSkin?: (skin: SkinId) => void; disabled: boolean }) {
  const { t } = useTranslation();
  
  const [skin, setSkin] = useState<SkinId>(() => normalize_skin(read_setting(k_skin_key)));
  const choose = (next: SkinId) => {
    setSkin(next);
    if (onSkin) onSkin(next);
    else write_setting(k_skin_key, next);
  };
  return (
    <section className="settings-section" data-zarn-role="settings-skin">
      <h3>{t('settings.appearance.blockSkin')}</h3>
      <div className="card-grid skins">
        {k_skin_ids.map((id) => {
          const card = k_skin_cards[id];
          return (
            <button key={id} type="button" className="choice-card" aria-pressed={skin === id} disabled={disabled} data-zarn-skin={id} onClick={() => choose(id)}>
              <span className="swatches" aria-hidden="true">
                {card.colours.map((colour) => (
                  <span key={colour} style={{ background: colour }} />
                ))}
              </span>
              <strong>{skin_name(id, t)}</strong>
              <span className="muted">{skin_description(id, t)}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}

export function SettingsDialog({
  onClose,
  updates,
  onSkin,
  skinDisabled = false,
}: {
  onClose: () => void;
  /** Given on the home screen: the update and storage sections are shown. */
  updates?: Updates;
  /** In the workspace: switches the block editor's skin, which also stores it. */
  onSkin?: (skin: SkinId) => void;
  skinDisabled?: boolean;
}) {
  const { t } = useTranslation();
  return (
    <Modal label={t('settings.open')} onClose={onClose} className="dialog-wide settings-dialog" role="settings-dialog">
      <header className="dialog-head">
        <h2>{t('settings.open')}</h2>
        <button type="button" className="icon-button close" aria-label={t('common.actions.close')} onClick={onClose}>
          ×
        </button>
      </header>
      <div className="dialog-body">
        {updates && <UpdateSection updates={updates} />}
        {updates && <StorageSection />}
        <LanguageSection />
        <ThemeSection />
        <SkinSection onSkin={onSkin} disabled={skinDisabled} />
      </div>
      <p className="muted">{t('settings.appearance.footer')}</p>
    </Modal>
  );
}
