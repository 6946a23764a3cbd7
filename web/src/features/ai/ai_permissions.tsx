import { document_text } from '../../i18n/i18n';
import { useTranslation } from 'react-i18next';
import type { AiPermissions } from '../../core/ai/permissions';


const k_switches: Array<{ key: keyof AiPermissions; zh: string; en: string }> = [
  { key: 'files', zh: '读取工程源码', en: 'Read the project sources' },
  { key: 'create', zh: '在 src/ 下新建源码', en: 'Create sources below src/' },
  { key: 'serial', zh: '读取串口回包', en: 'Read serial replies' },
  { key: 'send', zh: '向设备发送调试文本', en: 'Send debug text to the device' },
  { key: 'upload', zh: '修复后上传一次', en: 'Upload once after a repair' },
];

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
      {k_switches.map(({ key, zh, en }) => {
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
            {document_text(zh, en, t)}
            {unavailable && <small>{t('editor:aiPermissions.saveAsAFolderProject')}</small>}
          </label>
        );
      })}
    </fieldset>
  );
}
