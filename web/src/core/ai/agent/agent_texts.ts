// The agent's records, steps and outcomes are written once, in Chinese (`k_agent_written`, which the
// Chinese dictionary holds as `editor:agentTexts`): that form goes back to the model and is stored with
// the chat. The panel decodes each line of that form into its key and fields and shows it in the page's
// language. A field named `…Raw` holds outside text (the model's reason, a compiler message, a port) that
// is shown as it came; a field named `…Any` holds a reason or a result that may be one of these texts or
// phrases (read in the page's language when it is) or outside text (shown as it came); any other field is
// a number or a term.
import { translator, type TextVars, type Translate } from '../../../i18n/i18n';
import { k_agent_written as k_written } from '../../../i18n/agent_written';
import { escape_regexp } from '../../text/regexp';

export type TextPart = string | { external: string };

/** The stored form of the agent's lines, by key. */
export const k_agent_lines = k_written.lines;
export type AgentLine = keyof typeof k_agent_lines;

/** A fixed field's terms in the stored form. */
export const k_agent_terms = k_written.terms;
export type AgentPhrase = keyof typeof k_written.phrases;

/** One of the agent's lines in its stored form, its values put in. */
export function agent_record(key: AgentLine, vars?: TextVars): string {
  return translator('zh-CN')(`editor:agentTexts.lines.${key}`, vars);
}

/** One of the phrases a line's field may hold (a proposal's state, the behaviour verdict), in its stored form. */
export function agent_phrase(key: AgentPhrase, vars?: TextVars): string {
  return translator('zh-CN')(`editor:agentTexts.phrases.${key}`, vars);
}

type Group = 'lines' | 'phrases';

interface Template {
  group: Group;
  key: string;
  zh: string;
}

interface Decoded {
  template: Template;
  fields: Map<string, string>;
}

const templates = (group: Group): Template[] => Object.entries(k_written[group]).map(([key, zh]) => ({ group, key, zh }));
/** A term's key by its stored words; a fixed field that is no term is a number or a phrase. */
const k_terms = new Map(Object.entries(k_written.terms).map(([key, zh]) => [zh, key]));

const k_fields = /\{\{(\w+)\}\}/g;
/** A field of outside text, or of a reason that may be; any other field is fixed. */
const free = (name: string) => name.endsWith('Raw') || name.endsWith('Any');
const source_of = (template: Template, field: (name: string) => string) =>
  template.zh
    .split(k_fields)
    .map((piece, index) => (index % 2 === 0 ? escape_regexp(piece) : field(piece)))
    .join('');
const k_phrases = templates('phrases');
// A line's fixed field matches only a number, a term or a phrase, so that outside text holding the line's
// own separators (a reason with "；") still leaves the line decodable.
const k_fixed_source = [
  '\\d+(?:\\.\\d+)?',
  ...[...k_terms.keys()].map(escape_regexp),
  ...k_phrases.map((phrase) => source_of(phrase, (name) => (free(name) ? '[\\s\\S]*?' : '.+?'))),
].join('|');
const matchers = (within: Template[], fixed_source: string) => within.map((template) => {
  const names = [...template.zh.matchAll(k_fields)].map((match) => match[1]);
  const source = source_of(template, (name) => (free(name) ? '([\\s\\S]*?)' : `(${fixed_source})`));
  return { template, names, pattern: new RegExp(`^${source}$`, 'u') };
});
const k_line_matchers = matchers(templates('lines'), `(?:${k_fixed_source})`);
const k_phrase_matchers = matchers(k_phrases, '.+?');
const fixed = (value: string) => k_terms.has(value) || /^\d+(?:\.\d+)?$/.test(value) || decode(k_phrase_matchers, value) !== null;

function decode(within: ReturnType<typeof matchers>, text: string): Decoded | null {
  for (const { template, names, pattern } of within) {
    const match = pattern.exec(text);
    if (!match || names.some((name, index) => !free(name) && !fixed(match[index + 1]))) continue;
    return { template, fields: new Map(names.map((name, index) => [name, match[index + 1]])) };
  }
  return null;
}

/** The kind and fields of one line of the stored form, or null when it is no line the agent writes. */
const decode_line = (line: string) => decode(k_line_matchers, line);

/** Which of the agent's lines a stored text is, by its first line; null for the model's own words. */
export function agent_text_kind(text: string): AgentLine | null {
  return (decode_line(text.split('\n')[0])?.template.key as AgentLine | undefined) ?? null;
}

// Each field's value is first put in as a mark, so the page's text keeps its own order of fields.
const k_mark = '\u0000';
const k_marked = new RegExp(`${k_mark}(\\w+)${k_mark}`);

function render(decoded: Decoded, t: Translate): TextPart[] {
  const { group, key } = decoded.template;
  const marks = Object.fromEntries([...decoded.fields.keys()].map((name) => [name, `${k_mark}${name}${k_mark}`]));
  const parts: TextPart[] = [];
  t(`editor:agentTexts.${group}.${key}`, marks)
    .split(k_marked)
    .forEach((piece, index) => {
      if (index % 2 === 0) {
        if (piece) parts.push(piece);
        return;
      }
      const value = decoded.fields.get(piece) ?? '';
      if (piece.endsWith('Raw')) {
        parts.push({ external: value });
        return;
      }
      if (piece.endsWith('Any')) {
        const known = decode_line(value) ?? decode(k_phrase_matchers, value);
        parts.push(...(known ? render(known, t) : [{ external: value }]));
        return;
      }
      const phrase = decode(k_phrase_matchers, value);
      const term = k_terms.get(value);
      if (phrase) parts.push(...render(phrase, t));
      else parts.push(term ? t(`editor:agentTexts.terms.${term}`) : value);
    });
  return parts;
}

/**
 * The lines of an agent text in the page's language, or null when neither its first line is one the agent
 * writes nor its last line the verdict under the model's summary (the model's own answer). Lines the agent
 * did not write (the summary, diagnostics, logs, the changed blocks' labels) are outside text.
 */
export function agent_text_lines(text: string, t: Translate): TextPart[][] | null {
  const lines = text.split('\n');
  if (!decode_line(lines[0]) && (lines.length < 2 || decode_line(lines[lines.length - 1])?.template.key !== 'proposalCompiled')) return null;
  return lines.map((line) => {
    const decoded = decode_line(line);
    return decoded ? render(decoded, t) : line === '' ? [] : [{ external: line }];
  });
}

/** A one-line agent text (a step, a status) in the page's language; any other text as it is. */
export function agent_text_parts(text: string, t: Translate): TextPart[] {
  const decoded = decode_line(text);
  return decoded ? render(decoded, t) : [text];
}

/** The plain text of parts, for places that take a string (a title, a status line). */
export function parts_text(parts: readonly TextPart[]): string {
  return parts.map((part) => (typeof part === 'string' ? part : part.external)).join('');
}
