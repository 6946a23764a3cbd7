// What the acceleration evidence the application carries says of one board and its installed core: the
// card's chip and the details' qualification fact. The evidence itself is the compile doctor's list.
import { core_qualification } from '../compile_doctor/qualification';
import type { TextPick } from '../locale/locale';

export type AccelerationStatus = 'covered' | 'other-versions' | 'none';

export interface AccelerationEvidence {
  status: AccelerationStatus;
  label: string;
  detail: string;
  /** The core versions the evidence holds for this board (any of its configurations). */
  versions: string[];
}

/** The evidence of `fqbn` under the installed core version (undefined or empty when unknown). */
export function acceleration_evidence(fqbn: string, coreVersion: string | undefined, pick: TextPick): AccelerationEvidence {
  const version = coreVersion?.trim() ?? '';
  // Without a version the list names every version of the platform; each one is then asked whether
  // it was qualified for this exact target or only for the board under other options.
  const candidates = core_qualification(fqbn, '', false, null, false).certifiedVersions;
  const status_of = (candidate: string) => core_qualification(fqbn, candidate, false, null, false).status;
  const versions = candidates.filter((candidate) => status_of(candidate) !== 'safe-fallback');
  if (version !== '' && status_of(version) === 'certified-evidence-available') {
    return {
      status: 'covered',
      label: pick('已有专项提速证据', 'Acceleration evidence available'),
      detail: pick(`随包提速证据覆盖此板卡与 Core ${version}；编译时仍检查实际配置和内容。`, `The bundled acceleration evidence covers this board with Core ${version}; each compile still checks the actual configuration and content.`),
      versions,
    };
  }
  if (versions.length > 0) {
    const current = version === '' ? pick('当前 Core 版本未识别', 'the installed Core version is unknown') : pick(`当前配置与 Core ${version} 尚无证据`, `there is none for this configuration with Core ${version}`);
    return {
      status: 'other-versions',
      label: pick('提速资格待验证', 'Acceleration not yet qualified'),
      detail: pick(`随包提速证据只覆盖此板卡的 Core ${versions.join('、')}；${current}，编译走兼容路径。`, `The bundled acceleration evidence covers this board only with Core ${versions.join(', ')}; ${current}, so compiles take the compatible route.`),
      versions,
    };
  }
  return {
    status: 'none',
    label: pick('暂无专项提速证据', 'No acceleration evidence'),
    detail: pick('随包提速证据未覆盖此板卡；编译走兼容路径。', 'The bundled acceleration evidence does not cover this board; compiles take the compatible route.'),
    versions,
  };
}
