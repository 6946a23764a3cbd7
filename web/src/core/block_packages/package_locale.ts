// The locale documents of a block package ("en.json", "zh-CN.json" in its folder): checked as strictly
// as its other data, gathered into a bundle with a default, and applied to its block definitions.

import type { BlockDefinition } from './declarative_data';
import { strict_json } from './declarative_data';

export interface BlockTranslation {
  displayName?: string;
  message?: string;
  tooltip?: string;
  description?: string;
  category?: string;
  fields?: Record<string, { label?: string; options?: Record<string, string> }>;
}

export interface LocaleDocument {
  locale: string;
  package?: { displayName?: string; description?: string; keywords?: string[] };
  categories?: Record<string, string>;
  blocks?: Record<string, BlockTranslation>;
}

export interface LocaleBundle {
  documents: Map<string, LocaleDocument>;
  defaultLocale: string | null;
}

const k_file = /^([A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*)\.json$/i;
const k_type_key = /^[A-Za-z][A-Za-z0-9_.:-]{0,127}$/;
const k_prototype_keys = new Set(['__proto__', 'prototype', 'constructor']);

/** A locale tag as written: language lower-case, regions upper-case, scripts title-case. */
export function normalise_locale_tag(tag: string): string {
  return tag
    .split('-')
    .map((part, index) => {
      if (index === 0) return part.toLowerCase();
      if (/^[A-Za-z]{2}$/.test(part) || /^\d{3}$/.test(part)) return part.toUpperCase();
      if (/^[A-Za-z]{4}$/.test(part)) return part[0].toUpperCase() + part.slice(1).toLowerCase();
      return part.toLowerCase();
    })
    .join('-');
}

/** The locale files among a folder's file names, one per tag, sorted by tag. */
export function discover_locale_files(names: readonly string[]): { tag: string; name: string }[] {
  const found = new Map<string, string>();
  for (const name of names) {
    const match = k_file.exec(name);
    if (match && !found.has(normalise_locale_tag(match[1]))) found.set(normalise_locale_tag(match[1]), name);
  }
  return [...found].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([tag, name]) => ({ tag, name }));
}

class Checker {
  private keys = 0;

  text(value: unknown, where: string): string {
    if (typeof value !== 'string' || value.length > 16 * 1024 || value.includes('\u0000')) throw new Error(`${where} must be a bounded text`);
    return value;
  }

  object(value: unknown, where: string, allowed?: readonly string[], pattern?: RegExp): Record<string, unknown> {
    if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error(`${where} must be an object`);
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      this.keys += 1;
      if (this.keys > 10000) throw new Error('locale document has too many keys');
      if (key.length > 128 || /[\u0000\r\n]/.test(key) || k_prototype_keys.has(key)) throw new Error(`${where} has an invalid key: ${key}`);
      if (allowed && !allowed.includes(key)) throw new Error(`${where} contains an unsupported field: ${key}`);
      if (pattern && !pattern.test(key)) throw new Error(`${where} has an invalid key: ${key}`);
    }
    return record;
  }

  texts(value: unknown, where: string, pattern?: RegExp): Record<string, string> {
    const record = this.object(value, where, undefined, pattern);
    return Object.fromEntries(Object.entries(record).map(([key, text]) => [key, this.text(text, `${where}.${key}`)]));
  }
}

function check_block(checker: Checker, value: unknown, where: string): BlockTranslation {
  const record = checker.object(value, where, ['displayName', 'message', 'tooltip', 'description', 'category', 'fields']);
  if (Object.keys(record).length === 0) throw new Error(`${where} translates nothing`);
  const block: BlockTranslation = {};
  for (const key of ['displayName', 'message', 'tooltip', 'description', 'category'] as const) {
    if (record[key] !== undefined) block[key] = checker.text(record[key], `${where}.${key}`);
  }
  if (record.fields !== undefined) {
    const fields = checker.object(record.fields, `${where}.fields`, undefined, k_type_key);
    block.fields = Object.fromEntries(
      Object.entries(fields).map(([name, field]) => {
        const entry = checker.object(field, `${where}.fields.${name}`, ['label', 'options']);
        return [
          name,
          {
            ...(entry.label !== undefined ? { label: checker.text(entry.label, `${where}.fields.${name}.label`) } : {}),
            ...(entry.options !== undefined ? { options: checker.texts(entry.options, `${where}.fields.${name}.options`) } : {}),
          },
        ];
      }),
    );
  }
  return block;
}

/** One locale document, for the tag its file name gives. */
export function parse_locale_document(text: string, tag: string): LocaleDocument {
  const checker = new Checker();
  const root = checker.object(strict_json(text, 'locale document'), 'locale document', ['$schema', 'locale', 'package', 'categories', 'blocks']);
  const locale = normalise_locale_tag(checker.text(root.locale, 'locale document.locale'));
  if (locale !== normalise_locale_tag(tag)) throw new Error(`locale document.locale ${locale} does not match ${tag}`);
  const document: LocaleDocument = { locale };
  if (root.package !== undefined) {
    const record = checker.object(root.package, 'package', ['displayName', 'description', 'keywords']);
    const keywords = record.keywords;
    if (keywords !== undefined && (!Array.isArray(keywords) || keywords.length > 2048)) throw new Error('package.keywords must be a bounded list');
    document.package = {
      ...(record.displayName !== undefined ? { displayName: checker.text(record.displayName, 'package.displayName') } : {}),
      ...(record.description !== undefined ? { description: checker.text(record.description, 'package.description') } : {}),
      ...(Array.isArray(keywords) ? { keywords: keywords.map((keyword, index) => checker.text(keyword, `package.keywords[${index}]`)) } : {}),
    };
  }
  if (root.categories !== undefined) document.categories = checker.texts(root.categories, 'categories');
  if (root.blocks !== undefined) {
    const blocks = checker.object(root.blocks, 'blocks', undefined, k_type_key);
    document.blocks = Object.fromEntries(Object.entries(blocks).map(([type, block]) => [type, check_block(checker, block, `blocks.${type}`)]));
  }
  return document;
}

/** The bundle of a package's documents; a package with documents must name its default, unless it is a legacy one. */
export function build_locale_bundle(documents: readonly LocaleDocument[], defaultLocale: string | null, legacy: boolean): LocaleBundle {
  const byTag = new Map<string, LocaleDocument>();
  for (const document of documents) {
    if (byTag.has(document.locale)) throw new Error(`duplicate package locale: ${document.locale}`);
    byTag.set(document.locale, document);
  }
  if (defaultLocale) {
    const tag = normalise_locale_tag(defaultLocale);
    if (!byTag.has(tag)) throw new Error(`package defaultLocale ${tag} has no locale document`);
    return { documents: byTag, defaultLocale: tag };
  }
  if (byTag.size > 0 && !legacy) throw new Error('package locale must declare defaultLocale');
  return { documents: byTag, defaultLocale: [...byTag.keys()].sort()[0] ?? null };
}

/** The document for a requested locale: that one, else the default. */
export function locale_document(bundle: LocaleBundle, requested: string): LocaleDocument | null {
  return bundle.documents.get(normalise_locale_tag(requested)) ?? (bundle.defaultLocale ? (bundle.documents.get(bundle.defaultLocale) ?? null) : null);
}

const slots = (message: string) => (message.match(/%\d+/g) ?? []).sort().join(' ');

/** The definitions with the document's texts (on copies); a message that would lose or add a slot is left. */
export function apply_block_translations(definitions: readonly BlockDefinition[], document: LocaleDocument | null): BlockDefinition[] {
  if (!document?.blocks) return [...definitions];
  return definitions.map((definition) => {
    const translation = document.blocks![definition.type];
    if (!translation) return definition;
    const copy: BlockDefinition = { ...definition };
    if (translation.message !== undefined) {
      if (typeof copy.message0 === 'string' && slots(translation.message) === slots(copy.message0)) copy.message0 = translation.message;
      else console.warn(`[BlockPackageLocale] Ignored message translation with incompatible slots for ${definition.type}`);
    }
    if (translation.tooltip !== undefined) copy.tooltip = translation.tooltip;
    for (const list of Object.keys(copy).filter((key) => /^args\d+$/.test(key) && Array.isArray(copy[key]))) {
      copy[list] = (copy[list] as unknown[]).map((arg) => {
        const record = arg as Record<string, unknown> | null;
        const field = typeof record?.name === 'string' ? translation.fields?.[record.name] : undefined;
        if (!record || !field) return arg;
        const type = String(record.type ?? '').toLowerCase();
        if ((type === 'field_label' || type === 'field_label_serializable') && field.label !== undefined) return { ...record, text: field.label };
        if (type === 'field_dropdown' && field.options && Array.isArray(record.options)) {
          return { ...record, options: (record.options as unknown[]).map((option) => (Array.isArray(option) && field.options![String(option[1])] !== undefined ? [field.options![String(option[1])], option[1]] : option)) };
        }
        return arg;
      });
    }
    return copy;
  });
}
