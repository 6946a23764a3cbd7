// Every text the page throws or shows for a person comes in both languages. This walks the source of the UI and
// lists each Chinese literal that is thrown, built into an error or shown, unless it is the Chinese side of a
// bilingual pair (`pick(zh, en)`, `[zh, en]`, `english ? en : zh`) or a machine-facing text of the list below;
// and each dictionary key the code looks up that one language lacks, which would show the key itself.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { expect, it } from 'vitest';
import { k_block_dictionary } from '../blocks/language/dictionary';
import { en_us } from './en_us';
import { zh_cn } from './zh_cn';

const k_root = fileURLToPath(new URL('..', import.meta.url));

// The agent's tools, records and checks write their texts once, in Chinese: that form goes to the model and is
// stored with the chat, and the AI panel shows a person's view of it (core/ai/agent/agent_texts.ts).
const k_model_reason = 'goes to the model in the form its tool contract fixes';
const k_machine_areas: { under: string; reason: string }[] = [
  { under: 'core/ai/agent/', reason: k_model_reason },
  { under: 'blocks/agent/', reason: k_model_reason },
  { under: 'core/ai/library/', reason: `the library tools' refusals are tool results that ${k_model_reason}` },
  { under: 'core/ai/behavior/', reason: `the behaviour check's reasons are written into the verification record that ${k_model_reason}` },
];

// Single texts that keep their form, each for its reason.
const k_machine_texts: { file: string; text: string; reason: string }[] = [
  { file: 'features/settings/settings_dialog.tsx', text: '简体中文', reason: 'a language is named in its own language in either interface' },
  { file: 'features/ai/ai_panel.tsx', text: '设备已切换或正在使用，未执行串口操作', reason: `a refusal of the device tool that ${k_model_reason}` },
  { file: 'features/ai/ai_panel.tsx', text: '工程忙碌、受保护或有未保存的源码，请处理后重试', reason: `a refusal of the source tool that ${k_model_reason}` },
  { file: 'core/ai/redaction.ts', text: '私密值占位符被修改，请重新生成', reason: `restores the model's tool arguments; the refusal is a tool result that ${k_model_reason}` },
  { file: 'core/codegen/markers.ts', text: '源码映射边界缺少 boundaryId', reason: 'guards the markers the generator writes itself; the source map reader drops a bad one' },
  { file: 'core/codegen/markers.ts', text: '源码映射边界缺少 blockId', reason: 'guards the markers the generator writes itself; the source map reader drops a bad one' },
  { file: 'core/recovery/recovery_state.ts', text: '当前运行环境不支持恢复稿 SHA-256 校验', reason: 'goes only to the developer console when a draft cannot be hashed' },
  { file: 'core/block_packages/runtime_entries.ts', text: '已启用积木包 ${} 存在冲突的版本或内容，已停止建立工程证据', reason: 'goes only to the developer console when the packages are preloaded' },
];

const k_chinese = /\p{Script=Han}/u;

type Literal = ts.StringLiteral | ts.NoSubstitutionTemplateLiteral | ts.TemplateExpression;

interface Finding {
  file: string;
  line: number;
  text: string;
}

function source_files(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return source_files(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

function is_literal(node: ts.Node): node is Literal {
  return ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isTemplateExpression(node);
}

function literal_text(node: Literal): string {
  return ts.isTemplateExpression(node) ? node.head.text + node.templateSpans.map((span) => `\${}${span.literal.text}`).join('') : node.text;
}

/** The literal texts an expression is made of, through concatenation, templates, parentheses and choices. */
function pieces(node: ts.Node): string[] {
  if (is_literal(node)) return [literal_text(node)];
  if (ts.isBinaryExpression(node) || ts.isParenthesizedExpression(node) || ts.isConditionalExpression(node)) {
    const found: string[] = [];
    ts.forEachChild(node, (child) => void found.push(...pieces(child)));
    return found;
  }
  return [];
}

/** An English text: literal pieces, none of them Chinese (English may need none where Chinese needs a word). */
function is_english(node: ts.Node | undefined): boolean {
  if (!node) return false;
  const texts = pieces(node);
  return texts.length > 0 && texts.every((text) => !k_chinese.test(text));
}

/**
 * Whether the Chinese node sits beside its English counterpart (the next argument or element, the other branch,
 * the `en` of its `zh`) or is a text of the block dictionary looked up by `translateBlockText`.
 */
function is_paired(node: ts.Node, text: string): boolean {
  for (let child = node, parent = node.parent; parent; child = parent, parent = parent.parent) {
    if (ts.isCallExpression(parent) && callee_name(parent) === 'translateBlockText') return text in k_block_dictionary;
    if (ts.isConditionalExpression(parent) && parent.condition !== child) {
      if (is_english(parent.whenTrue === child ? parent.whenFalse : parent.whenTrue)) return true;
      continue;
    }
    const list = ts.isCallExpression(parent) || ts.isNewExpression(parent) ? parent.arguments : ts.isArrayLiteralExpression(parent) ? parent.elements : undefined;
    if (list) {
      const index = list.indexOf(child as ts.Expression);
      if (index >= 0 && is_english(list[index + 1])) return true;
    }
    if (ts.isPropertyAssignment(parent) && parent.name.getText() === 'zh') {
      const english = parent.parent.properties.find((property) => ts.isPropertyAssignment(property) && property.name.getText() === 'en');
      return english !== undefined && ts.isPropertyAssignment(english) && is_english(english.initializer);
    }
    if (!(ts.isBinaryExpression(parent) || ts.isParenthesizedExpression(parent) || ts.isTemplateSpan(parent) || ts.isTemplateExpression(parent) || ts.isConditionalExpression(parent) || ts.isAsExpression(parent))) {
      // A literal passed on inside a call's argument is still the call's text: `throw new Error(prefix + pick(zh, en))`.
      if (!ts.isCallExpression(parent) && !ts.isNewExpression(parent)) return false;
    }
  }
  return false;
}

// Screens set a status line, a notice or an error text through these setters.
const k_display_calls = /^(notify|toast|alert|setStatus|setError|setMessage|setNotice|setFailure|setHint)$/;

function callee_name(call: ts.CallExpression | ts.NewExpression): string {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return '';
}

interface Parsed {
  file: string;
  source: ts.SourceFile;
}

function parse(path: string): Parsed {
  const file = relative(k_root, path);
  const kind = path.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  return { file, source: ts.createSourceFile(file, readFileSync(path, 'utf8'), ts.ScriptTarget.Latest, true, kind) };
}

function walk(node: ts.Node, visit: (node: ts.Node) => void): void {
  visit(node);
  ts.forEachChild(node, (child) => walk(child, visit));
}

/** Names of the error classes: `Error` and every class that extends one, across the files. */
function error_classes(files: Parsed[]): Set<string> {
  const parents = new Map<string, string>();
  for (const { source } of files) {
    walk(source, (node) => {
      if (!ts.isClassDeclaration(node) || !node.name) return;
      const heritage = node.heritageClauses?.find((clause) => clause.token === ts.SyntaxKind.ExtendsKeyword);
      const base = heritage?.types[0]?.expression;
      if (base && ts.isIdentifier(base)) parents.set(node.name.text, base.text);
    });
  }
  const errors = new Set(['Error', 'TypeError', 'RangeError']);
  for (let grown = true; grown; ) {
    grown = false;
    for (const [name, parent] of parents) if (!errors.has(name) && errors.has(parent)) errors.add(name), (grown = true);
  }
  return errors;
}

/** Whether a node is thrown, built into an error or shown. */
function in_sink(node: ts.Node, errors: Set<string>): boolean {
  if (ts.isJsxText(node) || ts.isJsxAttribute(node.parent) || ts.isJsxExpression(node.parent)) return true;
  for (let parent = node.parent; parent && !ts.isFunctionLike(parent); parent = parent.parent) {
    if (ts.isThrowStatement(parent)) return true;
    if (ts.isNewExpression(parent) && ts.isIdentifier(parent.expression) && errors.has(parent.expression.text)) return true;
    if (ts.isCallExpression(parent) && k_display_calls.test(callee_name(parent))) return true;
    if (ts.isJsxExpression(parent)) return true;
  }
  return false;
}

/** The Chinese-only constants (`const k_x = '…'`) of all files, by name, to follow them into a sink. */
function chinese_constants(files: Parsed[]): Map<string, Finding> {
  const constants = new Map<string, Finding>();
  for (const { file, source } of files) {
    walk(source, (node) => {
      if (!ts.isVariableDeclaration(node) || !ts.isIdentifier(node.name) || !node.initializer || !is_literal(node.initializer)) return;
      const text = literal_text(node.initializer);
      if (!k_chinese.test(text)) return;
      constants.set(node.name.text, { file, line: source.getLineAndCharacterOfPosition(node.getStart()).line + 1, text });
    });
  }
  return constants;
}

/** Drops the constants that some place pairs with their English counterpart, as the agent's text decoder does. */
function drop_paired(files: Parsed[], constants: Map<string, Finding>): void {
  for (const { source } of files) {
    walk(source, (node) => {
      if (ts.isIdentifier(node) && constants.has(node.text) && is_paired(node, constants.get(node.text)!.text)) constants.delete(node.text);
    });
  }
}

function findings(files: Parsed[]): Finding[] {
  const errors = error_classes(files);
  const constants = chinese_constants(files);
  drop_paired(files, constants);
  const found = new Map<string, Finding>();
  const add = (finding: Finding) => found.set(`${finding.file}:${finding.line}:${finding.text}`, finding);
  for (const { file, source } of files) {
    walk(source, (node) => {
      const line = () => source.getLineAndCharacterOfPosition(node.getStart()).line + 1;
      if (ts.isJsxText(node) && k_chinese.test(node.text)) add({ file, line: line(), text: node.text.trim() });
      if (is_literal(node) && k_chinese.test(literal_text(node)) && in_sink(node, errors) && !is_paired(node, literal_text(node))) add({ file, line: line(), text: literal_text(node) });
      if (ts.isIdentifier(node) && constants.has(node.text) && !ts.isVariableDeclaration(node.parent) && !ts.isImportSpecifier(node.parent) && in_sink(node, errors) && !is_paired(node, constants.get(node.text)!.text)) {
        add(constants.get(node.text)!);
      }
    });
  }
  return [...found.values()];
}

const k_files = source_files(k_root).map(parse);
const k_found = findings(k_files);
const is_listed = (finding: Finding) => k_machine_texts.some(({ file, text }) => file === finding.file && text === finding.text);
const in_area_of = (under: string) => (finding: Finding) => finding.file.startsWith(under);
const in_area = (finding: Finding) => k_machine_areas.some(({ under }) => in_area_of(under)(finding));

it('every Chinese text thrown or shown has its English counterpart', () => {
  const unpaired = k_found.filter((finding) => !is_listed(finding) && !in_area(finding));
  expect(unpaired.map(({ file, line, text }) => `${file}:${line} ${text}`)).toEqual([]);
});

it('every machine-facing entry of the lists still names a text that is thrown or shown', () => {
  expect(k_machine_texts.filter(({ file, text }) => !k_found.some((finding) => finding.file === file && finding.text === text))).toEqual([]);
  expect(k_machine_areas.filter(({ under }) => !k_found.some(in_area_of(under)))).toEqual([]);
});

/** The keys of a dictionary, each as "namespace:path". */
function keys(tree: object, path = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) => (typeof value === 'string' ? [`${path}${key}`] : keys(value as object, path ? `${path}${key}.` : `${key}:`)));
}

/** Each key a file looks up with `t(…)`, as a pattern ("${…}" parts match one key segment), with where it is. */
function looked_up(files: Parsed[]): { where: string; key: RegExp; text: string }[] {
  return files.flatMap(({ file, source }) => {
    let namespace = 'common';
    walk(source, (node) => {
      if (ts.isCallExpression(node) && callee_name(node) === 'useTranslation' && node.arguments[0] && ts.isStringLiteral(node.arguments[0])) namespace = node.arguments[0].text;
    });
    const found: { where: string; key: RegExp; text: string }[] = [];
    walk(source, (node) => {
      if (!ts.isCallExpression(node) || callee_name(node) !== 't' || !node.arguments[0] || !is_literal(node.arguments[0])) return;
      // A `t(zh, en)` picker is no lookup.
      if (node.arguments[1] && pieces(node.arguments[1]).length > 0) return;
      const literal = node.arguments[0];
      const parts = ts.isTemplateExpression(literal) ? [literal.head.text, ...literal.templateSpans.map((span) => span.literal.text)] : [literal.text];
      const text = parts.join('${}');
      const named = text.includes(':') ? text : `${namespace}:${text}`;
      const pattern = named.split('${}').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('[^.:]+');
      found.push({ where: `${file}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`, key: new RegExp(`^${pattern}$`), text: named });
    });
    return found;
  });
}

it('every dictionary key the code looks up is there in both languages', () => {
  const lookups = looked_up(k_files);
  expect(lookups.length).toBeGreaterThan(50);
  for (const [language, dictionary] of [['zh-CN', zh_cn], ['en-US', en_us]] as const) {
    const present = keys(dictionary);
    const missing = lookups.filter(({ key }) => !present.some((name) => key.test(name)));
    expect(missing.map(({ where, text }) => `${language} lacks ${text} (${where})`)).toEqual([]);
  }
});
