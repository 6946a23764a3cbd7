// Which core versions carry fast-build qualification evidence per board, and how the
// doctor states a core's qualification and the engine's reasons.

import { bilingual } from './log_text';
import { board_base, board_platform, parse_board_text } from '../board_text/board_text';

const k_avr_boards_186 = [
  'atmegang:cpu=atmega168', 'atmegang:cpu=atmega8', 'bt:cpu=atmega168', 'bt:cpu=atmega328', 'chiwawa', 'circuitplay32u4cat',
  'diecimila:cpu=atmega168', 'diecimila:cpu=atmega328', 'esplora', 'ethernet', 'fio', 'gemma', 'leonardo', 'leonardoeth',
  'lilypad:cpu=atmega168', 'lilypad:cpu=atmega328', 'LilyPadUSB', 'mega:cpu=atmega1280', 'mega:cpu=atmega2560', 'megaADK', 'micro',
  'mini:cpu=atmega168', 'mini:cpu=atmega328', 'nano:cpu=atmega168', 'nano:cpu=atmega328', 'nano:cpu=atmega328old', 'one',
  'pro:cpu=16MHzatmega168', 'pro:cpu=16MHzatmega328', 'pro:cpu=8MHzatmega168', 'pro:cpu=8MHzatmega328', 'robotControl', 'robotMotor',
  'uno', 'unomini', 'unowifi', 'yun', 'yunmini',
];
const k_avr_boards_188 = ['diecimila:cpu=atmega328', 'leonardo', 'mega:cpu=atmega2560', 'nano:cpu=atmega328', 'uno'];
const k_esp32_boards_336 = [
  'esp32', 'esp32c3', 'esp32c5', 'esp32c6', 'esp32h2', 'esp32p4', 'esp32s2', 'esp32s3', 'esp32s3:FlashSize=16M,PartitionScheme=app3M_fat9M_16MB',
];

function build_list(): Map<string, string[]> {
  const list = new Map<string, string[]>();
  const add = (prefix: string, boards: string[], version: string) => {
    for (const board of boards) list.set(prefix + board, [...(list.get(prefix + board) ?? []), version]);
  };
  add('arduino:avr:', k_avr_boards_186, '1.8.6');
  add('arduino:avr:', k_avr_boards_188, '1.8.8');
  add('esp32:esp32:', k_esp32_boards_336, '3.3.6');
  return list;
}

const k_qualified = build_list();
const k_option_defaults: Record<string, string> = {
  'arduino:avr:diecimila': 'arduino:avr:diecimila:cpu=atmega328',
  'arduino:avr:mega': 'arduino:avr:mega:cpu=atmega2560',
  'arduino:avr:nano': 'arduino:avr:nano:cpu=atmega328',
};

/** Unique, trimmed, sorted with numbers compared as numbers. */
export function sorted_versions(versions: Iterable<string>): string[] {
  const unique = new Set<string>();
  for (const version of versions) if (version.trim() !== '') unique.add(version.trim());
  return [...unique].sort((a, b) => a.localeCompare(b, 'en', { numeric: true }));
}

interface QualifiedBoard {
  base: string;
  platform: string;
  versions: string[];
}

// Each qualified board decoded once, not at every look.
const k_qualified_boards: QualifiedBoard[] = [...k_qualified].flatMap(([fqbn, versions]) => {
  const board = parse_board_text(fqbn);
  return board === null ? [] : [{ base: board_base(board), platform: board_platform(board), versions }];
});

function versions_where(matches: (board: QualifiedBoard) => boolean): string[] {
  const found: string[] = [];
  for (const board of k_qualified_boards) if (matches(board)) found.push(...board.versions);
  return sorted_versions(found);
}

/** The core versions qualified for any board of a platform ("package:architecture"). */
export function platform_qualified_versions(platform: string): string[] {
  return versions_where((candidate) => candidate.platform === platform);
}

export type CoreStatus = 'certified-evidence-available' | 'local-certification-required' | 'safe-fallback';

export interface CoreQualification {
  status: CoreStatus;
  label: string;
  detail: string;
  certifiedVersions: string[];
}

function version_list(versions: string[], english: boolean): string {
  if (versions.length === 0) return bilingual(english, 'build:qualification.none');
  return versions.join(english ? ', ' : '、');
}

/** The qualification of core version `version` for `fqbn`, after what the engine decided. */
export function core_qualification(
  fqbn: string,
  version: string,
  authorized: boolean,
  decision: string | null,
  english: boolean,
): CoreQualification {
  const v = version.trim();
  const exact = k_option_defaults[fqbn.trim()] ?? fqbn.trim();
  const decoded = parse_board_text(exact);
  const board = decoded === null ? '' : board_base(decoded);
  const platform = decoded === null ? '' : board_platform(decoded);
  const exactVersions = sorted_versions(k_qualified.get(exact) ?? []);
  const boardVersions = versions_where((candidate) => candidate.base === board);
  const platformVersions = platform_qualified_versions(platform);
  const label = (suffix: string) => (v === '' ? 'KOMB Core · ' + bilingual(english, 'build:qualification.unidentified') : `KOMB Core ${v} · ${suffix}`);

  let status: CoreStatus;
  let certifiedVersions: string[];
  if (v !== '' && exactVersions.includes(v)) {
    status = 'certified-evidence-available';
    certifiedVersions = exactVersions;
  } else if (v !== '' && boardVersions.includes(v)) {
    status = 'local-certification-required';
    certifiedVersions = boardVersions;
  } else {
    status = 'safe-fallback';
    certifiedVersions = platformVersions;
  }
  if (authorized) status = 'certified-evidence-available';
  if (decision === 'force-platform' && status === 'certified-evidence-available') status = 'safe-fallback';

  const versions = version_list(certifiedVersions, english);
  if (status === 'certified-evidence-available') {
    return {
      status,
      label: label(authorized ? bilingual(english, 'build:qualification.certified') : bilingual(english, 'build:qualification.evidenceAvailable')),
      detail: bilingual(english, 'build:qualification.thisBoardAndCoreVersion'),
      certifiedVersions,
    };
  }
  if (status === 'local-certification-required') {
    return {
      status,
      label: label(bilingual(english, 'build:qualification.localCertificationRequired')),
      detail: bilingual(english, 'build:qualification.certifiedCoreVersionsOfThis', { versions }),
      certifiedVersions,
    };
  }
  return {
    status,
    label: label(bilingual(english, 'build:qualification.safeFallback')),
    detail: bilingual(english, 'build:qualification.certifiedCoreVersionsOfThis2', { versions }),
    certifiedVersions,
  };
}

const k_reason_texts: Record<string, string> = {
  'unverified-core-version': 'build:qualification.theCurrentCoreVersionHas',
  'qualification-core-version-mismatch': 'build:qualification.theLocalQualificationEvidenceBelongs',
  'missing-core-version': 'build:qualification.theCurrentCoreVersionCould',
  'invalid-core-version': 'build:qualification.theCurrentCoreVersionCannot',
  'unverified-board-target': 'build:qualification.theCurrentBoardTargetHas',
  'qualification-fqbn-mismatch': 'build:qualification.theQualificationEvidenceNamesAnother',
  'qualification-toolchain-mismatch': 'build:qualification.theQualificationEvidenceNamesOther',
  'qualification-contract-mismatch': 'build:qualification.theQualificationEvidenceNamesAnother2',
  'qualification-performance-regression': 'build:qualification.aBPerformanceHereIs',
  'qualification-performance-unavailable': 'build:qualification.thisIdentityLacksCompleteA',
  'builtin-performance-qualification-missing': 'build:qualification.thisIdentityLacksBundledA',
  'builtin-toolchain-content-mismatch': 'build:qualification.theToolchainContentsDifferFrom',
  'builtin-toolchain-identity-unavailable': 'build:qualification.theToolchainIdentityIsNot',
  'unknown-platform': 'build:qualification.thisPlatformIsOutsideThe',
};
const k_core_version_reasons = new Set(['unverified-core-version', 'qualification-core-version-mismatch', 'missing-core-version', 'invalid-core-version']);

/** The shown text of an engine reason code. */
export function forge_reason_text(code: string, coreVersion: string, english: boolean): string {
  const known = k_reason_texts[code];
  const text = known ? bilingual(english, known) : code.replace(/-/g, ' ');
  if (!known || !k_core_version_reasons.has(code) || coreVersion.trim() === '') return text;
  return bilingual(english, 'build:qualification.withCurrentCore', { text, version: coreVersion.trim() });
}
