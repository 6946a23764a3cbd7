import { useTranslation } from 'react-i18next';
import type { AiPermissions } from '../../core/ai/permissions';


const k_switches: Array<keyof AiPermissions> = ['files', 'create', 'serial', 'send', 'upload'];

/** The project and device switches; creating sources is offered only to a folder project. */
export function AiPermissionsView({
  held,
  folderProject,
  onSwitch,
}: {
  held: AiPermissions;
  folderProject: boolean;
  onSwitch: (key: keyof AiPermissions, on: boolean) => void;
}) {
  const { t } = useTranslation();
  return (
    <fieldset className="ai-permissions" data-zarn-role="ai-permissions-view">
      <legend>{t('editor:aiPermissions.projectDevice')}</legend>
      {k_switches.map((key) => {
        const unavailable = key === 'create' && !folderProject;
        return (
          <label key={key} className="ai-check">
            <input
              type="checkbox"
              data-zarn-role={`ai-permission-${key}`}
              checked={held[key]}
              disabled={unavailable || (key === 'send' && !held.serial)}
              onChange={(event) => onSwitch(key, event.target.checked)}
            />
            {t(`editor:aiPermissions.switches.${key}`)}
            {unavailable && <small>{t('editor:aiPermissions.saveAsAFolderProject')}</small>}
          </label>
        );
      })}
    </fieldset>
  );
}
