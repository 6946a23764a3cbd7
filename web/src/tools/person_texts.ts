// The lint rule of the page's texts: a text a person reads is a key of the dictionaries. A Han literal
// anywhere, or an English phrase where the page shows it (a JSX text or a visible attribute), is an error
// unless the exemption list names its file or the text itself. A listed text or file that no longer
// holds one is an error too, so the list keeps no dead entry. Regular expressions are readers of what
// others write, never shown. Besides: the keys the code looks up, for the dictionaries' checks.
import type { Rule } from 'eslint';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { en_us } from '../i18n/en_us';
import { zh_cn } from '../i18n/zh_cn';
import { k_exemptions, type Exemption } from './person_texts_exempt';

const k_han = /\p{Script=Han}/u;
// Two English words in a row, the second a lower-case word of three letters or more, as the browser
// tests' language check reads a phrase: names (`GitHub`, `Zarn LAB`, `Board Manager URL`) read the same
// in either interface.
const k_english_phrase = /\b[A-Za-z][a-z]*(?:\s+\d+)?\s+[a-z]{3,}\b/;
// The attributes a person sees or hears.
const k_visible_attributes = new Set(['title', 'placeholder', 'aria-label', 'alt', 'label']);
// The attributes that name a control for assistive technology: a name is always the dictionaries', a
// name such as "Core ID" too, since a page in the other language names it in its own.
const k_name_attributes = new Set(['aria-label']);
const k_letter = /\p{L}/u;

// The nodes the rule reads, in the typescript-eslint tree's shape.
interface Node {
  type: string;
  parent?: Node;
  value?: unknown;
  regex?: unknown;
  name?: { name?: unknown };
  quasis?: { value: { cooked: string | null } }[];
}

function literal_text(node: Node): string | null {
  if (node.type === 'Literal') return typeof node.value === 'string' && node.regex === undefined ? node.value : null;
  if (node.type === 'TemplateLiteral') return node.quasis!.map((quasi) => quasi.value.cooked ?? '').join('${}');
  if (node.type === 'JSXText') return String(node.value).trim();
  return null;
}

/** The JSX attribute whose value the literal is, if it is one's. */
function attribute_of(node: Node): string | null {
  let holder = node.parent;
  if (holder?.type === 'JSXExpressionContainer') holder = holder.parent;
  return holder?.type === 'JSXAttribute' ? String(holder.name?.name) : null;
}

/** Whether the page shows the literal as it is: a JSX text, or the value of a visible attribute. */
function shown(node: Node): boolean {
  if (node.type === 'JSXText') return true;
  const holder = node.parent;
  if (holder?.type === 'JSXExpressionContainer' && (holder.parent?.type === 'JSXElement' || holder.parent?.type === 'JSXFragment')) return true;
  return k_visible_attributes.has(attribute_of(node) ?? '');
}

/** The exemptions that apply to a file (its path within web/src): its own entries and its folders'. */
const exemptions_of = (file: string, list: readonly Exemption[]) => list.filter(({ path }) => (path.endsWith('/') ? file.startsWith(path) : file === path));

export interface RuleOptions {
  /** The exemption list; the page's own by default. */
  exemptions?: readonly Exemption[];
}

export const interface_texts: Rule.RuleModule = {
  meta: {
    type: 'problem',
    schema: [{ type: 'object', properties: { exemptions: { type: 'array' } }, additionalProperties: false }],
    messages: {
      literal: 'A text for a person outside the dictionaries: {{text}} (make it a key, or name it in tools/person_texts_exempt.ts with its reason)',
      stale_text: 'The exemption list names a text this file no longer holds: {{text}}',
      stale_file: 'The exemption list names this file, which holds no Han text any more',
    },
  },
  create(context) {
    const file = relative(join(context.cwd, 'src'), context.filename);
    const options = (context.options[0] ?? {}) as RuleOptions;
    const entries = exemptions_of(file, options.exemptions ?? k_exemptions);
    const whole = entries.some(({ texts }) => texts === undefined);
    const listed = new Set(entries.flatMap(({ texts }) => texts ?? []));
    const seen = new Set<string>();
    let holds_han = false;
    const check = (estree: unknown) => {
      const node = estree as Node;
      const text = literal_text(node);
      if (text === null) return;
      const han = k_han.test(text);
      const name = k_name_attributes.has(attribute_of(node) ?? '') && k_letter.test(text);
      if (!han && !name && !(shown(node) && k_english_phrase.test(text))) return;
      holds_han ||= han;
      seen.add(text);
      if (whole || listed.has(text)) return;
      context.report({ node: estree as Rule.Node, messageId: 'literal', data: { text } });
    };
    return {
      Literal: check,
      TemplateLiteral: check,
      JSXText: check,
      'Program:exit'(program) {
        for (const text of listed) if (!seen.has(text)) context.report({ node: program, messageId: 'stale_text', data: { text } });
        const whole_file = entries.some(({ path, texts }) => path === file && texts === undefined);
        if (whole_file && !holds_han) context.report({ node: program, messageId: 'stale_file' });
      },
    } as Rule.RuleListener;
  },
};

export interface Parsed {
  file: string;
  source: ts.SourceFile;
}

export function parse_text(file: string, text: string): Parsed {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  return { file, source: ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind) };
}

function source_files(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return source_files(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** The source files of the UI under a folder, each named by its path within it. */
export function source_tree(root: string): Parsed[] {
  return source_files(root).map((path) => parse_text(relative(root, path), readFileSync(path, 'utf8')));
}

function walk(node: ts.Node, visit: (node: ts.Node) => void): void {
  visit(node);
  ts.forEachChild(node, (child) => walk(child, visit));
}

function callee_name(call: ts.CallExpression): string {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return '';
}

/** Each key a file looks up with `t(…)`, as a pattern ("${…}" parts match one key segment), with where it is. */
export function looked_up(files: Parsed[]): { where: string; key: RegExp; text: string }[] {
  return files.flatMap(({ file, source }) => {
    let namespace = 'common';
    walk(source, (node) => {
      if (ts.isCallExpression(node) && callee_name(node) === 'useTranslation' && node.arguments[0] && ts.isStringLiteral(node.arguments[0])) namespace = node.arguments[0].text;
    });
    const found: { where: string; key: RegExp; text: string }[] = [];
    walk(source, (node) => {
      if (!ts.isCallExpression(node) || callee_name(node) !== 't') return;
      const literal = node.arguments[0];
      if (!literal || !(ts.isStringLiteral(literal) || ts.isNoSubstitutionTemplateLiteral(literal) || ts.isTemplateExpression(literal))) return;
      const parts = ts.isTemplateExpression(literal) ? [literal.head.text, ...literal.templateSpans.map((span) => span.literal.text)] : [literal.text];
      const text = parts.join('${}');
      const named = text.includes(':') ? text : `${namespace}:${text}`;
      const pattern = named.split('${}').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('[^.:]+');
      found.push({ where: `${file}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`, key: new RegExp(`^${pattern}$`), text: named });
    });
    return found;
  });
}

/** The keys of a dictionary, each as "namespace:path". */
function keys(tree: object, path = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) => (typeof value === 'string' ? [`${path}${key}`] : keys(value as object, path ? `${path}${key}.` : `${key}:`)));
}

/** The keys the code looks up that one language lacks, which would show Chinese or, in Chinese, the key. */
export function missing_keys(files: Parsed[]): string[] {
  const lookups = looked_up(files);
  return (
    [
      ['zh-CN', zh_cn],
      ['en-US', en_us],
    ] as const
  ).flatMap(([language, dictionary]) => {
    // A counted text is looked up by its key without the plural form's suffix.
    const present = keys(dictionary).map((name) => name.replace(/_(one|other)$/, ''));
    return lookups.filter(({ key }) => !present.some((name) => key.test(name))).map(({ where, text }) => `${language} lacks ${text} (${where})`);
  });
}
