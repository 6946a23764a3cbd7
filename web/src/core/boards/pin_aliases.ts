// Pin aliases read from the installed core's variant (pins_arduino.h): names such as LED_BUILTIN or
// A0 that the board's own pin table may not list. The catalogue comes from outside the page, so it
// is checked strictly, and it only ever adds names to a built-in board's pins.

import { full_fqbn, fqbn_options } from './board_options';
import type { BoardRecord, PinEntry } from './catalogue';
import { parse_board_text, same_board_ignoring_options, type BoardText } from '../board_text/board_text';

export interface PinAliasCatalogue {
  schema_version: 1;
  pins: { value: string; aliases: string[] }[];
  source: {
    kind: 'installed-arduino-core-variant';
    fqbn: string;
    /** `fqbn` decoded where the catalogue is read. */
    board: BoardText;
    package: string;
    architecture: string;
    core_version: string;
    variant: string;
    file: 'pins_arduino.h';
    sha256: string;
  };
}

const k_max_pins = 512;
const k_max_aliases = 128;
const k_pin_value = /^(?:0|[1-9][0-9]{0,4})$/;
const k_alias = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;

/** The base FQBN with its explicit options sorted, or its legacy defaults when it has none. */
export function canonical_pin_alias_fqbn(fqbn: string): string {
  const board = parse_board_text(fqbn);
  return board === null ? '' : full_fqbn(board, fqbn_options(board));
}

const text_of = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The catalogue in a command's text result, when it is valid and describes the requested FQBN. */
export function read_pin_alias_catalogue(text: string, requested: string): PinAliasCatalogue | null {
  if (text.trim() === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const record = value as Record<string, unknown> | null;
  if (!record || typeof record !== 'object' || record.schema_version !== 1) return null;
  if (!Array.isArray(record.pins) || record.pins.length > k_max_pins) return null;
  const source = record.source as Record<string, unknown> | null;
  if (!source || typeof source !== 'object' || source.kind !== 'installed-arduino-core-variant' || source.file !== 'pins_arduino.h') return null;
  const fqbn = text_of(source.fqbn);
  const board = fqbn.length > 1024 ? null : parse_board_text(fqbn);
  if (board === null || !/^[0-9a-fA-F]{64}$/.test(text_of(source.sha256))) return null;
  if (canonical_pin_alias_fqbn(fqbn) !== canonical_pin_alias_fqbn(requested)) return null;
  const pins = record.pins.flatMap((pin: unknown) => {
    const entry = pin as Record<string, unknown> | null;
    const value = text_of(entry?.value);
    if (value.length > 16 || !k_pin_value.test(value) || !Array.isArray(entry?.aliases)) return [];
    const aliases = [...new Set(entry.aliases.slice(0, k_max_aliases).filter((alias): alias is string => typeof alias === 'string' && k_alias.test(alias)))];
    return aliases.length > 0 ? [{ value, aliases }] : [];
  });
  if (pins.length === 0) return null;
  return {
    schema_version: 1,
    pins,
    source: {
      kind: 'installed-arduino-core-variant',
      fqbn,
      board,
      package: text_of(source.package),
      architecture: text_of(source.architecture),
      core_version: text_of(source.core_version),
      variant: text_of(source.variant),
      file: 'pins_arduino.h',
      sha256: text_of(source.sha256),
    },
  };
}

export type PinAliasFetch = (fqbn: string) => Promise<string>;

/**
 * Catalogues per canonical FQBN, fetched once; concurrent lookups share one request. Invalidation
 * (core installed or removed, board list reloaded) drops everything, and a request still running
 * then fails instead of caching what the old core said.
 */
export class PinAliasCache {
  private generation = 0;
  private readonly results = new Map<string, PinAliasCatalogue | null>();
  private readonly running = new Map<string, Promise<PinAliasCatalogue | null>>();

  constructor(
    private readonly fetch: PinAliasFetch,
    private readonly on_invalidated: () => void = () => {},
  ) {}

  lookup(fqbn: string): Promise<PinAliasCatalogue | null> {
    const key = canonical_pin_alias_fqbn(fqbn);
    if (key === '') return Promise.resolve(null);
    if (this.results.has(key)) return Promise.resolve(this.results.get(key)!);
    const running = this.running.get(key);
    if (running) return running;
    const generation = this.generation;
    const request = this.fetch(key).then(
      (text) => read_pin_alias_catalogue(typeof text === 'string' ? text : '', key),
      () => null,
    ).then((catalogue) => {
      if (generation !== this.generation) throw new Error(`Installed Core pin alias request invalidated for ${key}`);
      this.running.delete(key);
      this.results.set(key, catalogue);
      return catalogue;
    });
    this.running.set(key, request);
    return request;
  }

  invalidate(): void {
    this.generation += 1;
    this.results.clear();
    this.running.clear();
    this.on_invalidated();
  }
}

/** A built-in board's record with the catalogue's aliases and evidence merged into its pins. */
export function enrich_board_record(record: BoardRecord, catalogue: PinAliasCatalogue): BoardRecord {
  if (record.is_custom || record.parts === null || !same_board_ignoring_options(record.parts, catalogue.source.board)) return record;
  const { source } = catalogue;
  const by_value = new Map(catalogue.pins.map((pin) => [pin.value, pin]));
  const by_alias = new Map<string, Set<string>>();
  for (const pin of catalogue.pins) {
    for (const alias of pin.aliases) by_alias.set(alias.toLowerCase(), (by_alias.get(alias.toLowerCase()) ?? new Set()).add(pin.value));
  }
  const origin = [source.package || source.architecture || 'Arduino Core', source.core_version, source.variant ? `variant ${source.variant}` : ''].filter(Boolean).join(' · ');
  const evidence = {
    kind: 'board-definition',
    reference: `${source.package || source.architecture || 'Arduino'}${source.core_version ? ` ${source.core_version}` : ''} pins_arduino.h`,
    locator: source.variant ? `variant:${source.variant}` : 'variant',
    sha256: source.sha256,
  };
  let changed = false;
  const pins = record.pins.map((pin): PinEntry => {
    let entry = by_value.get(pin.value);
    if (!entry) {
      const named = new Set([pin.value, ...(pin.aliases ?? [])].flatMap((name) => [...(by_alias.get(name.toLowerCase()) ?? [])]));
      entry = named.size === 1 ? by_value.get([...named][0]) : undefined;
    }
    if (!entry) return pin;
    const aliases = [...new Set([...(pin.aliases ?? []), ...entry.aliases, ...(entry.value !== pin.value ? [entry.value] : [])])];
    const has_evidence = (pin.evidence ?? []).some((item) => item.sha256 === source.sha256);
    const enriched: PinEntry = { ...pin, aliases, source: pin.source ?? origin, evidence: has_evidence ? pin.evidence : [...(pin.evidence ?? []), evidence] };
    if (JSON.stringify(enriched) === JSON.stringify(pin)) return pin;
    changed = true;
    return enriched;
  });
  return changed ? { ...record, pins } : record;
}
