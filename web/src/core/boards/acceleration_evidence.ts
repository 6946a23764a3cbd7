// What the acceleration evidence the application carries says of one board and its installed core: the
// card's chip and the details' qualification fact. The evidence itself is the compile doctor's list.
import type { Translate } from '../../i18n/i18n';
import { core_qualification } from '../compile_doctor/qualification';

export type AccelerationStatus = 'covered' | 'other-versions' | 'none';

export interface AccelerationEvidence {
  status: AccelerationStatus;
  label: string;
  detail: string;
  /** The core versions the evidence holds for this board (any of its configurations). */
  versions: string[];
}

/** The evidence of `fqbn` under the installed core version (undefined or empty when unknown). */
export function acceleration_evidence(fqbn: string, coreVersion: string | undefined, t: Translate): AccelerationEvidence {
  const version = coreVersion?.trim() ?? '';
  // Without a version the list names every version of the platform; each one is then asked whether
  // it was qualified for this exact target or only for the board under other options.
  const candidates = core_qualification(fqbn, '', false, null, false).certifiedVersions;
  const status_of = (candidate: string) => core_qualification(fqbn, candidate, false, null, false).status;
  const versions = candidates.filter((candidate) => status_of(candidate) !== 'safe-fallback');
  if (version !== '' && status_of(version) === 'certified-evidence-available') {
    return {
      status: 'covered',
      label: t('build:accelerationEvidence.accelerationEvidenceAvailable'),
      detail: t('build:accelerationEvidence.theBundledAccelerationEvidenceCovers', { version }),
      versions,
    };
  }
  if (versions.length > 0) {
    const current = version === '' ? t('build:accelerationEvidence.theInstalledCoreVersionIs') : t('build:accelerationEvidence.thereIsNoneForThis', { version });
    return {
      status: 'other-versions',
      label: t('build:accelerationEvidence.accelerationNotYetQualified'),
      detail: t('build:accelerationEvidence.theBundledAccelerationEvidenceCovers2', { versions: versions.join('、'), current, versions2: versions.join(', ') }),
      versions,
    };
  }
  return {
    status: 'none',
    label: t('build:accelerationEvidence.noAccelerationEvidence'),
    detail: t('build:accelerationEvidence.theBundledAccelerationEvidenceDoes'),
    versions,
  };
}
