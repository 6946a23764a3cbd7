// A revision of an installed AI-made library: a new draft copied from the old library's files under a
// new id, so that the old library stays installed and only projects the user moves use the new one.
import { new_library_draft, stage_library_segment, type LibraryDraft } from './library_draft';
import { escape_regexp } from '../../text/regexp';

export interface LibraryBundle {
  packageId: string;
  contentSha256: string;
  files: Record<string, string>;
}

export interface LibraryRevision {
  draft: LibraryDraft;
  /** Old block type to new. */
  typeMap: Record<string, string>;
}

export const k_not_ai_library = '当前只支持复制修订Zarn AI声明式库，不覆盖第三方库';
export const k_not_revisable = '库不具备可安全修订的声明式结构';
export const k_foreign_types = '原库含非本库积木类型';
export const k_bad_old_version = '原库版本格式无效';
export const k_missing_parts = '原库声明或生成规则缺失';

const k_required = ['library.json', 'zarn-blocks.json', 'blocks/blocks.json', 'blocks/zarn-generator.json', 'LICENSE'];
const k_segment = 8;

type Json = Record<string, unknown>;

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(k_not_revisable);
  }
}


/** Replaces every key of `map` in `text` in one pass, longer keys first. */
function replace_all(text: string, map: ReadonlyMap<string, string>): string {
  const keys = [...map.keys()].sort((a, b) => b.length - a.length);
  return text.replace(new RegExp(keys.map(escape_regexp).join('|'), 'g'), (found) => map.get(found)!);
}

function chunks<T>(items: readonly T[]): T[][] {
  return Array.from({ length: Math.ceil(items.length / k_segment) }, (_, index) => items.slice(index * k_segment, (index + 1) * k_segment));
}

function descriptions(list: unknown): Record<string, string> {
  return Object.fromEntries(
    (Array.isArray(list) ? (list as Json[]) : []).filter((item) => typeof item.name === 'string' && typeof item.description === 'string').map((item) => [item.name, item.description]),
  );
}

/** The revision draft of `bundle` under the new id made from `uuid`. */
export function revision_draft(bundle: LibraryBundle, uuid: string): LibraryRevision {
  const old = bundle.packageId;
  if (!/^zarn_ai_[a-f0-9]{12}$/.test(old)) throw new Error(k_not_ai_library);
  if (!k_required.every((name) => typeof bundle.files[name] === 'string')) throw new Error(k_not_revisable);
  const library = parsed(bundle.files['library.json']) as Json;
  const metadata = parsed(bundle.files['zarn-blocks.json']) as Json;
  if (library?.id !== old || metadata?.id !== old || (metadata.entrypoints as Json | undefined)?.generator !== 'blocks/zarn-generator.json') throw new Error(k_not_revisable);
  const definitions = parsed(bundle.files['blocks/blocks.json']);
  const rules = (parsed(bundle.files['blocks/zarn-generator.json']) as Json)?.rules;
  if (!Array.isArray(definitions) || !Array.isArray(rules)) throw new Error(k_not_revisable);
  const old_types = definitions.map((definition) => String((definition as Json)?.type));
  if (!old_types.every((type) => type.startsWith(`${old}_`))) throw new Error(k_foreign_types);
  const version = /^(\d+)\.(\d+)\.(\d+)/.exec(String(library.version ?? ''));
  if (!version) throw new Error(k_bad_old_version);

  const fresh = new_library_draft(uuid);
  const sources = Object.keys(bundle.files).filter((path) => path.startsWith('src/'));
  const renames = new Map<string, string>([[old, fresh.id]]);
  for (const path of sources) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    renames.set(name, `${fresh.id}_${name}`);
  }
  const renamed = (text: string) => replace_all(text, renames);
  const revised = <T,>(value: T): T => JSON.parse(renamed(JSON.stringify(value))) as T;

  const entries = new Map((Array.isArray(metadata.blocks) ? (metadata.blocks as Json[]) : []).map((entry) => [entry.type, entry]));
  const rule_of = new Map((rules as Json[]).map((rule) => [rule.type, rule]));
  const blocks = definitions.map((definition) => {
    const type = (definition as Json).type;
    const entry = entries.get(type);
    const rule = rule_of.get(type);
    if (!entry || !rule) throw new Error(k_missing_parts);
    const { type: _, ...documentation } = entry;
    return revised({ definition, generator: rule, documentation: { ...documentation, fieldDescriptions: descriptions(entry.fields), inputDescriptions: descriptions(entry.inputs) } });
  });
  const license = metadata.license as Json | undefined;
  let draft: LibraryDraft = {
    ...fresh,
    origin: { packageId: old, version: String(library.version), contentSha256: bundle.contentSha256, license: bundle.files.LICENSE, licenseId: String(license?.spdx_id ?? 'LicenseRef-User-Review') },
  };
  const readme = bundle.files['README.md'] ?? '';
  draft = stage_library_segment(draft, {
    name: `${String(library.name ?? old)} 修订版`.slice(0, 2000),
    description: String(library.description ?? metadata.description ?? ''),
    version: `${version[1]}.${version[2]}.${Number(version[3]) + 1}`,
    readme: `基于 ${old} v${String(library.version)} 修订；原内容 SHA256 ${bundle.contentSha256}。原库保留，只有用户确认的新工程方案使用修订版。\n\n${readme}`.slice(0, 16_000),
  });
  for (const segment of chunks(blocks)) draft = stage_library_segment(draft, { blocks: segment });
  for (const segment of chunks(sources)) {
    draft = stage_library_segment(draft, { files: segment.map((path) => ({ path: `src/${renames.get(path.slice(4)) ?? path.slice(4)}`, content: renamed(bundle.files[path]) })) });
  }
  return { draft, typeMap: Object.fromEntries(old_types.map((type) => [type, renamed(type)])) };
}
