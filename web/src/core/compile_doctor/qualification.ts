// Which core versions carry fast-build qualification evidence per board, and how the
// doctor states a core's qualification and the engine's reasons.

import { base_fqbn } from '../boards/board_details';
import { core_of } from '../boards/core_readiness';
import { bilingual } from './log_text';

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

function versions_where(matches: (fqbn: string) => boolean): string[] {
  const found: string[] = [];
  for (const [fqbn, versions] of k_qualified) if (matches(fqbn)) found.push(...versions);
  return sorted_versions(found);
}

export type CoreStatus = 'certified-evidence-available' | 'local-certification-required' | 'safe-fallback';

export interface CoreQualification {
  status: CoreStatus;
  label: string;
  detail: string;
  certifiedVersions: string[];
}

function version_list(versions: string[], english: boolean): string {
  if (versions.length === 0) return bilingual(english, '暂无', 'none');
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
  const board = base_fqbn(exact);
  const platform = core_of(exact);
  const exactVersions = sorted_versions(k_qualified.get(exact) ?? []);
  const boardVersions = versions_where((candidate) => base_fqbn(candidate) === board);
  const platformVersions = versions_where((candidate) => core_of(candidate) === platform);
  const label = (suffix: string) => (v === '' ? 'KOMB Core · ' + bilingual(english, '待识别', 'unidentified') : `KOMB Core ${v} · ${suffix}`);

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
      label: label(authorized ? bilingual(english, '已认证', 'certified') : bilingual(english, '已有资格证据', 'evidence available')),
      detail: bilingual(english, '当前板卡与 Core 版本已有快速构建资格证据。', 'This board and core version have fast-build qualification evidence.'),
      certifiedVersions,
    };
  }
  if (status === 'local-certification-required') {
    return {
      status,
      label: label(bilingual(english, '待本机认证', 'local certification required')),
      detail: bilingual(english, `该板卡已认证的 Core 版本：${versions}；当前完整配置需在本机认证后才走快速路径。`, `Certified core versions of this board: ${versions}; this exact configuration needs local certification before the fast route.`),
      certifiedVersions,
    };
  }
  return {
    status,
    label: label(bilingual(english, '安全回退', 'safe fallback')),
    detail: bilingual(english, `该平台已认证的 Core 版本：${versions}；本次使用平台原生兼容路径。`, `Certified core versions of this platform: ${versions}; this build uses the platform's compatible route.`),
    certifiedVersions,
  };
}

const k_reason_texts: Record<string, [string, string]> = {
  'unverified-core-version': ['当前 Core 版本尚无 KOMB 资格证据', 'The current core version has no KOMB qualification evidence'],
  'qualification-core-version-mismatch': ['本机资格证据属于另一 Core 版本', 'The local qualification evidence belongs to another core version'],
  'missing-core-version': ['未能识别当前 Core 版本', 'The current core version could not be identified'],
  'invalid-core-version': ['当前 Core 版本格式无法验证', 'The current core version cannot be verified'],
  'unverified-board-target': ['当前板卡目标尚无 KOMB 资格证据', 'The current board target has no KOMB qualification evidence'],
  'qualification-fqbn-mismatch': ['资格证据与当前完整 FQBN 不一致', 'The qualification evidence names another full FQBN'],
  'qualification-toolchain-mismatch': ['资格证据与当前工具链内容不一致', 'The qualification evidence names other toolchain contents'],
  'qualification-contract-mismatch': ['资格证据与当前构建合同不一致', 'The qualification evidence names another build contract'],
  'qualification-performance-regression': ['当前环境 A/B 性能未达到快速路径门槛', 'A/B performance here is below the fast-route threshold'],
  'qualification-performance-unavailable': ['当前身份缺少完整 A/B 性能证据', 'This identity lacks complete A/B performance evidence'],
  'builtin-performance-qualification-missing': ['当前完整身份缺少随包 A/B 性能资格', 'This identity lacks bundled A/B performance qualification'],
  'builtin-toolchain-content-mismatch': ['当前工具链内容与随包资格证据不一致', 'The toolchain contents differ from the bundled qualification evidence'],
  'builtin-toolchain-identity-unavailable': ['暂时无法取得当前工具链强身份', 'The toolchain identity is not available yet'],
  'unknown-platform': ['当前平台尚未纳入随包 KOMB 资格范围', 'This platform is outside the bundled KOMB qualification'],
};
const k_core_version_reasons = new Set(['unverified-core-version', 'qualification-core-version-mismatch', 'missing-core-version', 'invalid-core-version']);

/** The shown text of an engine reason code. */
export function forge_reason_text(code: string, coreVersion: string, english: boolean): string {
  const known = k_reason_texts[code];
  const text = known ? bilingual(english, known[0], known[1]) : code.replace(/-/g, ' ');
  if (!known || !k_core_version_reasons.has(code) || coreVersion.trim() === '') return text;
  return english ? `${text} (current core ${coreVersion.trim()})` : `${text}（当前 Core ${coreVersion.trim()}）`;
}
