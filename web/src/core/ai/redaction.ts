import { escape_regexp } from '../text/regexp';
// Private values leave the machine only as placeholders: the API key, secret-looking block fields and
// local user paths.

const k_secret_field = /(?:password|passwd|pwd|secret|token|api.?key|ssid)/i;
export const k_history_secret = '[历史私密值，须重新读取当前工程]';
const k_placeholder = /__ZARN_PRIVATE_\d+__/g;

// Windows user folders and POSIX home folders, up to white space or a quote.
const k_user_paths = [/[A-Za-z]:[\\/](?:Users|用户)[\\/][^\s"'`]*/g, /\/(?:home\/[^\s/"'`]+|root)(?:\/[^\s"'`]*)?/g];
// What ends a name below a known path: a blank, a quote or punctuation.
const k_name_end = /[\s"'`<>|:;,()[\]{}=]/;

/** The paths of this machine a task knows, and the mark that stands for one in the page's language. */
export interface LocalPaths {
  /** Each is masked whole wherever it stands, whatever it holds (blanks, quotes, other scripts), with the names below it. */
  known: readonly string[];
  mark: string;
}

function is_separator(c: string | undefined): boolean {
  return c === '/' || c === '\\';
}

// Each known path masked whole, longer ones first so that a folder never cuts into a file's path below it;
// a path inside a longer name ("/srv/ana" in "/srv/anand") is another one.
function mask_known_paths(text: string, known: readonly string[], mark: string): string {
  let out = text;
  for (const path of [...known].filter((each) => each.length > 1).sort((a, b) => b.length - a.length)) {
    for (let at = out.indexOf(path); at !== -1; at = out.indexOf(path, at + 1)) {
      let end = at + path.length;
      const starts = at === 0 || is_separator(out[at - 1]) || k_name_end.test(out[at - 1]);
      if (!starts || (end < out.length && !is_separator(out[end]) && !k_name_end.test(out[end]))) continue;
      while (is_separator(out[end])) {
        for (end += 1; end < out.length && !is_separator(out[end]) && !k_name_end.test(out[end]); end += 1);
      }
      out = out.slice(0, at) + mark + out.slice(end);
    }
  }
  return out;
}

/** The project's file and its folder, as the paths a task knows. */
export function project_paths(project_path: string | null): string[] {
  if (!project_path) return [];
  const folder = project_path.replace(/[\\/][^\\/]*$/, '');
  return folder.length > 1 && folder !== project_path ? [project_path, folder] : [project_path];
}

export interface BlockField {
  name: string;
  value: string;
}

export interface Redactor {
  redact(text: string): string;
  /** A data record as JSON text, its texts redacted except identifiers and kinds the model must see. */
  redact_record(value: unknown): string;
  /** Maps issued placeholders back; a text with an altered placeholder is refused. */
  restore(text: string): string;
  readonly secrets: ReadonlyMap<string, string>;
}

// Keys whose text values are identifiers or kinds, never user data; inside `fields` everything is data.
const k_kept_keys = new Set(['id', 'type', 'blockId', 'parentId', 'nextId', 'kind', 'action', 'field', 'board', 'fqbn', 'packageId', 'coreVersion']);

type RecordPlace = 'plain' | 'variables' | 'fields';

function redact_texts(value: unknown, redact: (text: string) => string, place: RecordPlace, key?: string): unknown {
  if (typeof value === 'string') {
    const kept = place !== 'fields' && key !== undefined && (k_kept_keys.has(key) || (key === 'name' && place !== 'variables'));
    return kept ? value : redact(value);
  }
  if (Array.isArray(value)) return value.map((item) => redact_texts(item, redact, key === 'variables' ? 'variables' : place));
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(
      Object.entries(value).map(([inner, item]) => [inner, redact_texts(item, redact, inner === 'fields' || place === 'fields' ? 'fields' : place, inner)]),
    );
  }
  return value;
}

/** A redactor for one task: the key, every field whose name looks secret, and local paths. */
export function build_redactor(api_key: string, local: LocalPaths, fields: readonly BlockField[] = []): Redactor {
  const secrets = new Map<string, string>();
  const add = (value: string) => {
    if (value.length > 0 && !secrets.has(value)) secrets.set(value, `__ZARN_PRIVATE_${secrets.size + 1}__`);
  };
  add(api_key.trim());
  for (const field of fields) if (k_secret_field.test(field.name)) add(field.value);
  const ordered = [...secrets.keys()].sort((a, b) => b.length - a.length);
  const issued = new Map([...secrets].map(([secret, placeholder]) => [placeholder, secret]));
  const redact = (text: string): string => {
    let out = text;
    for (const secret of ordered) {
      const placeholder = secrets.get(secret)!;
      // A short secret is replaced only where it stands as a word of its own.
      out =
        secret.length < 4
          ? out.replace(new RegExp(`(?<![\\p{L}\\p{N}_])${escape_regexp(secret)}(?![\\p{L}\\p{N}_])`, 'gu'), placeholder)
          : out.split(secret).join(placeholder);
    }
    out = mask_known_paths(out, local.known, local.mark);
    for (const pattern of k_user_paths) out = out.replace(pattern, local.mark);
    return out;
  };
  return {
    secrets,
    redact,
    redact_record(value: unknown): string {
      return JSON.stringify(redact_texts(value, redact, 'plain'));
    },
    restore(text: string): string {
      return text.replace(/__ZARN_PRIVATE_[^_\s]*__/g, (placeholder) => {
        const secret = issued.get(placeholder);
        if (secret === undefined) throw new Error('私密值占位符被修改，请重新生成');
        return secret;
      });
    },
  };
}

/** Placeholders kept in stored history mean nothing to a later task. */
export function scrub_history_placeholders(text: string): string {
  return text.replace(k_placeholder, k_history_secret);
}
