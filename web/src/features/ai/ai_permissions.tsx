import type { AiPermissions } from '../../core/ai/permissions';
import { useBilingual } from '../../i18n/i18n';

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
  const { pick } = useBilingual();
  return (
    <fieldset className="ai-permissions" data-zarn-role="ai-permissions-view">
      <legend>{pick('工程与设备', 'Project & Device')}</legend>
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
            {pick(zh, en)}
            {unavailable && <small>{pick('需要先保存为独立文件夹工程', 'Save as a folder project first')}</small>}
          </label>
        );
      })}
    </fieldset>
  );
}
