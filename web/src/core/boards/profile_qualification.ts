// Qualifying a board package's declared profiles: the list the card shows while `qualify_board_profiles`
// runs, kept up to date by its progress events, replaced by its result, and the toast that ends it.
import type { Translate } from '../../i18n/i18n';
import { is_missing_command } from '../commands/missing_command';
import type { BoardRecord } from './catalogue';
import { normalize_status } from './passport_view';

export type ItemStatus = 'passed' | 'warning' | 'failed' | 'running' | 'pending';

export interface QualificationItem {
  profile: string;
  /** What events may call the profile: its id, name and FQBN. */
  aliases: string[];
  status: ItemStatus;
  message: string;
  index: number;
  total: number;
}

type Fields = Record<string, unknown>;

const fields_of = (value: unknown): Fields => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Fields) : {});
const text = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined);
const count = (value: unknown): number | undefined => (typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : undefined);

const k_passed = ['passed', 'success', 'recommended', 'tested_compatible', 'compile_passed', 'compile_certified', 'device_verified'];
/** An event's or result's status word as an item status; `core_known_bad` decides "blocked_core". */
export function item_status(word: unknown, core_known_bad: boolean): ItemStatus {
  const status = typeof word === 'string' ? word.trim().toLowerCase() : '';
  if (k_passed.includes(status)) return 'passed';
  if (status === 'blocked_core') return core_known_bad ? 'failed' : 'warning';
  if (status === 'running' || status === 'compiling') return 'running';
  // Failure words fail; revalidation and compatibility words, and "unknown", ask for revalidation.
  const normalized = status === 'unknown' ? 'warning' : normalize_status(status);
  return normalized === 'failed' || normalized === 'warning' ? normalized : 'pending';
}

function declared_profiles(board: BoardRecord): Fields[] {
  const passport = board.passport ?? {};
  const manifest = board.manifest ?? {};
  const list = [passport.validation_profiles, manifest.validation_profiles, passport.profiles, manifest.profiles].find(Array.isArray) ?? [];
  return (list as unknown[]).map(fields_of);
}

const profile_name = (profile: Fields, position: number) => text(profile.name) ?? text(profile.id) ?? text(profile.fqbn) ?? `profile-${position + 1}`;
const aliases_of = (profile: Fields) => [profile.id, profile.name, profile.fqbn].map(text).filter((alias): alias is string => alias !== undefined);

/** The list before the command answers: one pending item per declared profile, else one running item. */
export function initial_items(board: BoardRecord): QualificationItem[] {
  const profiles = declared_profiles(board);
  if (profiles.length === 0) return [{ profile: board.fqbn_base || 'default', aliases: [], status: 'running', message: '', index: 1, total: 1 }];
  return profiles.map((profile, position) => ({
    profile: profile_name(profile, position),
    aliases: aliases_of(profile),
    status: 'pending',
    message: '',
    index: position + 1,
    total: profiles.length,
  }));
}

function read_payload(payload: unknown): Fields {
  if (typeof payload !== 'string') return fields_of(payload);
  try {
    return fields_of(JSON.parse(payload));
  } catch {
    return { message: payload };
  }
}

/** The list after one progress event; an event of another board leaves it as it is. */
export function apply_progress(items: readonly QualificationItem[], payload: unknown, board_id: string, core_known_bad: boolean): QualificationItem[] {
  const event = read_payload(payload);
  const board = text(event.board_id) ?? text(event.boardId);
  if (board !== undefined && board !== board_id) return [...items];
  const profile = text(event.profile) ?? text(event.profile_id) ?? text(event.profileId) ?? text(event.fqbn) ?? 'declared-profile';
  const existing = items.find((item) => item.profile === profile || item.aliases.includes(profile));
  const item: QualificationItem = {
    profile: existing?.profile ?? profile,
    aliases: existing?.aliases ?? [profile],
    status: item_status(event.status ?? event.state, core_known_bad),
    message: text(event.message) ?? text(event.reason) ?? '',
    index: count(event.index) ?? existing?.index ?? items.length + 1,
    total: count(event.total) ?? existing?.total ?? Math.max(items.length, 1),
  };
  return existing ? items.map((candidate) => (candidate === existing ? item : candidate)) : [...items, item];
}

export interface QualificationOutcome {
  items: QualificationItem[];
  toast: string;
  kind: 'success' | 'info' | 'error';
}

/** What the command's answer (a JSON text or an object) makes of the list, and its toast. */
export function finish_qualification(items: readonly QualificationItem[], result: unknown, core_known_bad: boolean, t: Translate): QualificationOutcome {
  const answer = read_payload(result);
  const listed = [answer.profiles, answer.results, fields_of(answer.passport).profiles].find(Array.isArray) as unknown[] | undefined;
  const replaced = (listed ?? []).map(fields_of).map((profile, position, all) => ({
    profile: profile_name(profile, position),
    aliases: aliases_of(profile),
    status: item_status(profile.status ?? profile.state, core_known_bad),
    message: text(profile.message) ?? text(profile.reason) ?? '',
    index: position + 1,
    total: all.length,
  }));
  const final = replaced.length > 0 ? replaced : [...items];
  const overall = item_status(answer.status ?? answer.certification_status, core_known_bad);
  if (overall === 'failed' || final.some((item) => item.status === 'failed')) return { items: final, toast: t('build:profileQualification.theBoardProfilesWereVerified'), kind: 'error' };
  if (overall === 'warning' || final.some((item) => item.status === 'warning')) return { items: final, toast: t('build:profileQualification.theBoardProfilesAreUsable'), kind: 'info' };
  return { items: final, toast: t('build:profileQualification.theBoardProfilesWereVerified2'), kind: 'success' };
}

/** A failed run: the first item carries the error; a core without the command leaves the profiles to revalidate. */
export function fail_qualification(items: readonly QualificationItem[], error: string, t: Translate): QualificationOutcome {
  const missing = is_missing_command(error, 'qualify_board_profiles');
  const [first, ...rest] = items;
  const marked = first ? [{ ...first, status: missing ? ('warning' as const) : ('failed' as const), message: error }, ...rest] : [];
  return missing
    ? { items: marked, toast: t('build:profileQualification.thisBackEndCannotVerify'), kind: 'info' }
    : { items: marked, toast: t('build:profileQualification.automaticVerificationFailed', { error }), kind: 'error' };
}
