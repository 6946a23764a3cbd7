// Lint of the page's texts for a person, run by the web build: every text the page throws or shows comes in
// both languages. It walks the source of the UI and lists each Chinese literal that is thrown, built into an
// error or shown, unless it is the Chinese side of a bilingual pair (`pick(zh, en)`, `[zh, en]`,
// `english ? en : zh`) or a machine-facing text of the lists below; and each dictionary key the code looks up
// that one language lacks, which would show the key itself.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import ts from 'typescript';
import { k_block_dictionary } from '../blocks/language/dictionary';
import { agent_text_lines } from '../core/ai/agent/agent_texts';
import { en_us } from '../i18n/en_us';
import { zh_cn } from '../i18n/zh_cn';
import type { ToolResult } from './generate_sketch';

// The agent's tools, records and checks write their texts once, in Chinese: that form goes to the model and is
// stored with the chat, and the AI panel shows a person's view of it (core/ai/agent/agent_texts.ts).
const k_model_reason = 'goes to the model in the form its tool contract fixes';
// Within them a text that reaches the panel (a task's step, the error that ends it, the text that finishes
// it, or anything of the files below) must be one the panel decodes.
const k_machine_areas: { under: string; reason: string }[] = [
  { under: 'core/ai/agent/', reason: k_model_reason },
  { under: 'blocks/agent/', reason: k_model_reason },
  { under: 'core/ai/library/', reason: `the library tools' refusals are tool results that ${k_model_reason}` },
  { under: 'core/ai/behavior/', reason: `the behaviour check's reasons are written into the verification record that ${k_model_reason}` },
];

// The library operations the panel runs itself: every error they throw reaches its status line.
const k_panel_files = ['core/ai/library/library_host.ts'];

// Single texts that keep their form, each for its reason.
const k_machine_texts: { file: string; text: string; reason: string }[] = [
  { file: 'features/settings/settings_dialog.tsx', text: '简体中文', reason: 'a language is named in its own language in either interface' },
  { file: 'features/ai/ai_panel.tsx', text: '设备已切换或正在使用，未执行串口操作', reason: `a refusal of the device tool that ${k_model_reason}` },
  { file: 'features/ai/ai_panel.tsx', text: '工程忙碌、受保护或有未保存的源码，请处理后重试', reason: `a refusal of the source tool that ${k_model_reason}` },
  { file: 'core/ai/redaction.ts', text: '私密值占位符被修改，请重新生成', reason: `restores the model's tool arguments; the refusal is a tool result that ${k_model_reason}` },
  { file: 'features/ai/ai_panel.tsx', text: '工程附带文件有未保存的修改，请先保存后再验证', reason: `a refusal of the candidate compile that ${k_model_reason}` },
  { file: 'core/codegen/markers.ts', text: '源码映射边界缺少 boundaryId', reason: 'guards the markers the generator writes itself; the source map reader drops a bad one' },
  { file: 'core/codegen/markers.ts', text: '源码映射边界缺少 blockId', reason: 'guards the markers the generator writes itself; the source map reader drops a bad one' },
];

// Tables whose texts keep their form, each for its reason.
const k_machine_tables: { file: string; table: string; reason: string }[] = [
  { file: 'core/serial_plot/csv_headers.ts', table: 'k_legacy', reason: 'the legacy CSV header form, written in Chinese when the user chooses it' },
  { file: 'core/export/note_privacy.ts', table: 'k_rules', reason: "the marks that hide private values in the notes an acceptance record stores, in the record's fixed form" },
  { file: 'core/search/block_search.ts', table: 'k_synonyms', reason: 'words matched against what a person types into the search, never shown' },
  { file: 'core/compile_doctor/log_text.ts', table: 'k_target_prefixes', reason: "the Chinese target line the build log may hold, matched to read the log's FQBN" },
  { file: 'core/ai/context_budget.ts', table: 'summary_request_text', reason: 'the history to compact, as it goes to the model' },
  { file: 'core/export/diagnostic_request.ts', table: 'diagnostic_context', reason: "a context field of the diagnostic bundle in the form its Chinese summary fixes; the dialog names the stage itself" },
  { file: 'core/resource_figures/linker_map.ts', table: 'attribute_resources', reason: "a contribution's label in the form its record fixes; the resource panel names it in the interface language" },
  { file: 'core/boards/catalogue.ts', table: 'k_boards', reason: "the built-in boards' descriptions, a field of their records that no screen shows" },
  { file: 'core/boards/catalogue.ts', table: 'system_boards', reason: "the built-in boards' descriptions, a field of their records that no screen shows" },
  { file: 'core/boards/catalogue.ts', table: 'board_build_readiness', reason: 'the reason of a readiness that no screen shows; a build is held back by its status' },
  { file: 'core/boards/pin_preflight.ts', table: 'k_pin_rules', reason: "the block and role names the preflight's records and search carry; the pin panel names each issue by its code" },
  { file: 'features/dashboard/resource_links.ts', table: 'k_drivers', reason: 'the makers name themselves so, in either interface' },
];

const k_chinese = /\p{Script=Han}/u;

type Literal = ts.StringLiteral | ts.NoSubstitutionTemplateLiteral | ts.TemplateExpression;

export interface Finding {
  file: string;
  line: number;
  text: string;
  /** Thrown where the task loop hands it to the model as a tool's result. */
  toModel: boolean;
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

// The pickers of the interface language; their English side may be a single word ("s", "times").
const is_picker = (node: ts.Node) => ts.isCallExpression(node) && /^(pick|t)$/.test(callee_name(node));
const is_token = (node: ts.Node) => ts.isStringLiteral(node) && /^[a-z][a-z_-]*$/.test(node.text);

/** The name of the English side of a Chinese property (`zh`, `zhTitle`, `title_zh`, `titleZh`), else null. */
function english_name(name: string): string | null {
  if (name === 'zh') return 'en';
  if (/^zh[A-Z_]/.test(name)) return `en${name.slice(2)}`;
  if (/[a-z](_zh|Zh)$/.test(name)) return `${name.slice(0, -2)}${name.endsWith('Zh') ? 'En' : 'en'}`;
  return null;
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
      // Beside a call's or a list's next item only a text counts, not a tone or a kind (`notify(zh, 'error')`).
      if (index >= 0 && is_english(list[index + 1]) && (is_picker(parent) || !is_token(list[index + 1]))) return true;
    }
    if (ts.isArrayLiteralExpression(parent)) {
      // A tuple of the Chinese texts and then their English ones: `[zh title, zh hint, en title, en hint]`.
      const index = parent.elements.indexOf(child as ts.Expression);
      const half = parent.elements.length / 2;
      if (Number.isInteger(half) && index >= 0 && index < half && is_english(parent.elements[index + half])) return true;
    }
    if (ts.isPropertyAssignment(parent) && parent.initializer === child && english_name(parent.name.getText()) !== null) {
      const name = english_name(parent.name.getText());
      const english = parent.parent.properties.find((property) => ts.isPropertyAssignment(property) && property.name.getText() === name);
      return english !== undefined && ts.isPropertyAssignment(english) && is_english(english.initializer);
    }
    if (!(ts.isBinaryExpression(parent) || ts.isParenthesizedExpression(parent) || ts.isTemplateSpan(parent) || ts.isTemplateExpression(parent) || ts.isConditionalExpression(parent) || ts.isAsExpression(parent))) {
      // A literal passed on inside a call's argument is still the call's text: `throw new Error(prefix + pick(zh, en))`.
      if (!ts.isCallExpression(parent) && !ts.isNewExpression(parent)) return false;
    }
  }
  return false;
}

// Screens set a status line, a notice or an error text through these setters; a task's step is its status.
const k_display_calls = /^(notify|toast|alert|setStatus|setError|setMessage|setNotice|setFailure|setHint|step)$/;
// What an agent tool throws or returns for the panel: the error that ends the task, the text that finishes it.
const k_panel_classes = /^(TaskError|TaskFinish)$/;

function callee_name(call: ts.CallExpression | ts.NewExpression): string {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return '';
}

export interface Parsed {
  file: string;
  source: ts.SourceFile;
}

export function parse_text(file: string, text: string): Parsed {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  return { file, source: ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind) };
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

/**
 * What the walk knows of the code's ways to a person: the error classes, the helpers that throw or show an
 * argument (by name, with the argument's index), and the functions whose result is shown or thrown.
 */
interface Sinks {
  errors: Set<string>;
  /** By function (`file#name`). */
  helpers: Map<string, Set<number>>;
  shown: Set<string>;
  /** The function a name stands for in a file: its own declaration, else what it imports by that name. */
  resolve(file: string, name: string): string | null;
}

/**
 * The name a function is called by: that of its declaration or of the variable it is. Methods and
 * properties are left out: their names (`run`, `text`) are shared by unrelated objects.
 */
function function_name(node: ts.SignatureDeclaration): string {
  if (ts.isFunctionDeclaration(node) && node.name) return node.name.text;
  const holder = node.parent;
  if ((ts.isArrowFunction(node) || ts.isFunctionExpression(node)) && ts.isVariableDeclaration(holder) && ts.isIdentifier(holder.name) && holder.initializer === node) return holder.name.text;
  return '';
}

/** The function called by its name alone (`fail(…)`, not `host.fail(…)`), as `file#name`. */
function called(call: ts.CallExpression, sinks: Sinks): string | null {
  return ts.isIdentifier(call.expression) ? sinks.resolve(call.getSourceFile().fileName, call.expression.text) : null;
}

/** The key of a named function of a file. */
const function_key = (node: ts.SignatureDeclaration) => `${node.getSourceFile().fileName}#${function_name(node)}`;

/** Resolves a name of a file to the function it stands for, through the file's relative imports. */
function resolver(files: Parsed[]): Sinks['resolve'] {
  const known = new Set(files.map(({ file }) => file));
  const locals = new Map<string, Set<string>>();
  const imports = new Map<string, Map<string, string>>();
  for (const { file, source } of files) {
    const names = new Set<string>();
    const imported = new Map<string, string>();
    walk(source, (node) => {
      if (ts.isFunctionLike(node) && function_name(node)) names.add(function_name(node));
      if (!ts.isImportDeclaration(node) || !ts.isStringLiteral(node.moduleSpecifier) || !node.moduleSpecifier.text.startsWith('.')) return;
      const base = join(dirname(file), node.moduleSpecifier.text);
      const target = [`${base}.ts`, `${base}.tsx`, join(base, 'index.ts')].find((candidate) => known.has(candidate));
      const bindings = node.importClause?.namedBindings;
      if (!target || !bindings || !ts.isNamedImports(bindings)) return;
      for (const element of bindings.elements) imported.set(element.name.text, `${target}#${(element.propertyName ?? element.name).text}`);
    });
    locals.set(file, names);
    imports.set(file, imported);
  }
  return (file, name) => (locals.get(file)?.has(name) ? `${file}#${name}` : imports.get(file)?.get(name) ?? null);
}

const k_comparisons = new Set([ts.SyntaxKind.EqualsEqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsEqualsToken, ts.SyntaxKind.EqualsEqualsToken, ts.SyntaxKind.ExclamationEqualsToken]);

/** Whether a node is thrown, built into an error, handed to a helper that does either, or shown. */
function in_sink(node: ts.Node, sinks: Sinks): boolean {
  if (ts.isJsxText(node) || ts.isJsxAttribute(node.parent) || ts.isJsxExpression(node.parent)) return true;
  let returned = false;
  // A text within a returned object or compared is no text the function returns.
  let whole = true;
  let child = node;
  for (let parent = node.parent; parent; child = parent, parent = parent.parent) {
    if (ts.isFunctionLike(parent)) {
      // A text a function returns is shown where its result is.
      const body = ts.isArrowFunction(parent) && parent.body === child;
      return whole && (returned || body) && function_name(parent) !== '' && sinks.shown.has(function_key(parent));
    }
    if (ts.isObjectLiteralExpression(parent) || ts.isArrayLiteralExpression(parent) || (ts.isConditionalExpression(parent) && parent.condition === child)) whole = false;
    if (ts.isBinaryExpression(parent) && k_comparisons.has(parent.operatorToken.kind)) whole = false;
    if (ts.isReturnStatement(parent)) returned = true;
    if (ts.isThrowStatement(parent)) return true;
    if (ts.isNewExpression(parent) && ts.isIdentifier(parent.expression) && (sinks.errors.has(parent.expression.text) || k_panel_classes.test(parent.expression.text))) return true;
    if (ts.isCallExpression(parent) && k_display_calls.test(callee_name(parent))) return true;
    if (ts.isCallExpression(parent) && sinks.helpers.get(called(parent, sinks) ?? '')?.has(parent.arguments.indexOf(child as ts.Expression))) return true;
    if (ts.isJsxExpression(parent)) return true;
  }
  return false;
}

/** Whether a call's result is shown: in a sink itself, or handed to a `.then` whose callback shows its value. */
function result_shown(call: ts.CallExpression, sinks: Sinks): boolean {
  if (in_sink(call, sinks)) return true;
  const then = call.parent;
  if (!ts.isPropertyAccessExpression(then) || then.name.text !== 'then' || !ts.isCallExpression(then.parent)) return false;
  const callback = then.parent.arguments[0];
  if (!callback || !(ts.isArrowFunction(callback) || ts.isFunctionExpression(callback))) return false;
  const value = callback.parameters[0]?.name;
  if (!value || !ts.isIdentifier(value)) return false;
  let shown = false;
  walk(callback.body, (node) => void (shown ||= ts.isIdentifier(node) && node.text === value.text && in_sink(node, sinks)));
  return shown;
}

/**
 * The helpers and the shown functions, grown until nothing changes: a helper throws or shows one of its
 * parameters (`fail(message)`, `object_of(value, message)`), a shown function's result reaches a sink.
 */
function grow_sinks(files: Parsed[], errors: Set<string>): Sinks {
  const sinks: Sinks = { errors, helpers: new Map(), shown: new Set(), resolve: resolver(files) };
  for (let grown = true; grown; ) {
    grown = false;
    for (const { source } of files) {
      walk(source, (node) => {
        if (ts.isFunctionLike(node) && 'body' in node && node.body) {
          if (!function_name(node)) return;
          const name = function_key(node);
          node.parameters.forEach((parameter, index) => {
            if (!ts.isIdentifier(parameter.name) || sinks.helpers.get(name)?.has(index)) return;
            const parameter_name = parameter.name.text;
            let sunk = false;
            walk(node.body!, (inner) => void (sunk ||= ts.isIdentifier(inner) && inner.text === parameter_name && !ts.isPropertyAccessExpression(inner.parent) && in_sink(inner, sinks)));
            if (!sunk) return;
            sinks.helpers.set(name, (sinks.helpers.get(name) ?? new Set()).add(index));
            grown = true;
          });
        }
        if (ts.isCallExpression(node)) {
          const name = called(node, sinks);
          if (name && !sinks.shown.has(name) && result_shown(node, sinks)) sinks.shown.add(name), (grown = true);
        }
      });
    }
  }
  return sinks;
}

/** The Chinese-only constants (`const k_x = '…'`) of all files, by name, to follow them into a sink. */
function chinese_constants(files: Parsed[]): Map<string, Omit<Finding, 'toModel'>> {
  const constants = new Map<string, Omit<Finding, 'toModel'>>();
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
function drop_paired(files: Parsed[], constants: Map<string, Omit<Finding, 'toModel'>>): void {
  for (const { source } of files) {
    walk(source, (node) => {
      if (ts.isIdentifier(node) && constants.has(node.text) && is_paired(node, constants.get(node.text)!.text)) constants.delete(node.text);
    });
  }
}

/**
 * Whether an agent text goes to the model rather than to the panel: thrown as a plain error or through a
 * helper, which the task loop hands back to the model as the tool's result. A `TaskError` ends the task
 * on the panel's status line, a `TaskFinish` and a step are shown there too.
 */
function to_model(node: ts.Node, sinks: Sinks): boolean {
  for (let child = node, parent = node.parent; parent && !ts.isFunctionLike(parent); child = parent, parent = parent.parent) {
    if (ts.isNewExpression(parent) && ts.isIdentifier(parent.expression) && k_panel_classes.test(parent.expression.text)) return false;
    if (ts.isNewExpression(parent) && ts.isIdentifier(parent.expression) && sinks.errors.has(parent.expression.text)) return true;
    if (ts.isCallExpression(parent) && k_display_calls.test(callee_name(parent))) return false;
    if (ts.isCallExpression(parent) && sinks.helpers.get(called(parent, sinks) ?? '')?.has(parent.arguments.indexOf(child as ts.Expression))) return true;
    if (ts.isThrowStatement(parent)) return true;
  }
  return false;
}

export function findings(files: Parsed[]): Finding[] {
  const sinks = grow_sinks(files, error_classes(files));
  const constants = chinese_constants(files);
  drop_paired(files, constants);
  const found = new Map<string, Finding>();
  const add = (finding: Finding) => found.set(`${finding.file}:${finding.line}:${finding.text}`, finding);
  for (const { file, source } of files) {
    walk(source, (node) => {
      const line = () => source.getLineAndCharacterOfPosition(node.getStart()).line + 1;
      if (ts.isJsxText(node) && k_chinese.test(node.text)) add({ file, line: line(), text: node.text.trim(), toModel: false });
      if (is_literal(node) && k_chinese.test(literal_text(node)) && in_sink(node, sinks) && !is_paired(node, literal_text(node))) {
        add({ file, line: line(), text: literal_text(node), toModel: to_model(node, sinks) });
      }
      if (ts.isIdentifier(node) && constants.has(node.text) && !ts.isVariableDeclaration(node.parent) && !ts.isImportSpecifier(node.parent) && in_sink(node, sinks) && !is_paired(node, constants.get(node.text)!.text)) {
        const constant = constants.get(node.text)!;
        const earlier = found.get(`${constant.file}:${constant.line}:${constant.text}`);
        add({ ...constant, toModel: (earlier?.toModel ?? true) && to_model(node, sinks) });
      }
    });
  }
  return [...found.values()];
}

/** The expression a text is part of, up through concatenation, templates, choices and fallbacks. */
function text_value(node: ts.Node): ts.Node {
  let value = node;
  for (let parent = node.parent; parent; value = parent, parent = parent.parent) {
    const joined = ts.isBinaryExpression(parent) && !k_comparisons.has(parent.operatorToken.kind);
    const chosen = ts.isConditionalExpression(parent) && parent.condition !== value;
    if (!(joined || chosen || ts.isParenthesizedExpression(parent) || ts.isTemplateSpan(parent) || ts.isTemplateExpression(parent) || ts.isAsExpression(parent))) break;
  }
  return value;
}

/** A function that belongs to an object or a class: its result goes wherever the object goes. */
const is_method = (node: ts.Node) =>
  ts.isMethodDeclaration(node) || ts.isGetAccessor(node) || ((ts.isArrowFunction(node) || ts.isFunctionExpression(node)) && (ts.isPropertyAssignment(node.parent) || ts.isPropertyDeclaration(node.parent)));

/** Whether a text is a value of a table or an object, or what a method returns: ways the sink walk cannot follow. */
function in_table(node: ts.Node): boolean {
  const value = text_value(node);
  const parent = value.parent;
  if ((ts.isPropertyAssignment(parent) || ts.isPropertyDeclaration(parent)) && parent.initializer === value) return true;
  if (ts.isArrayLiteralExpression(parent) || ts.isShorthandPropertyAssignment(parent)) return true;
  if (!ts.isReturnStatement(parent) && !(ts.isArrowFunction(parent) && parent.body === value)) return false;
  let holder: ts.Node | undefined = parent;
  while (holder && !ts.isFunctionLike(holder)) holder = holder.parent;
  return holder !== undefined && is_method(holder);
}

/** The name of the table, object or function a text is written in. */
function holder_name(node: ts.Node): string {
  for (let parent = node.parent; parent; parent = parent.parent) {
    if ((ts.isVariableDeclaration(parent) || ts.isFunctionDeclaration(parent) || ts.isPropertyDeclaration(parent) || ts.isMethodDeclaration(parent)) && parent.name && ts.isIdentifier(parent.name)) return parent.name.text;
  }
  return '';
}

/** The keys of the tables that give English texts by a code (`{ 'pin-reserved': 'Pin is reserved' }`). */
function english_codes(files: Parsed[]): Set<string> {
  const codes = new Set<string>();
  for (const { source } of files) {
    walk(source, (node) => {
      if (!ts.isObjectLiteralExpression(node) || node.properties.length < 2) return;
      const entries = node.properties.filter(ts.isPropertyAssignment);
      if (entries.length !== node.properties.length || !entries.every((entry) => ts.isStringLiteral(entry.initializer) && is_english(entry.initializer) && /\s/.test(entry.initializer.text))) return;
      for (const entry of entries) codes.add(ts.isStringLiteral(entry.name) || ts.isIdentifier(entry.name) ? entry.name.text : '');
    });
  }
  return codes;
}

const k_leaf_keys = new Set([...keys(zh_cn), ...keys(en_us)].map((key) => key.split(/[.:]/).at(-1)!));

/**
 * Whether a table's text has its English counterpart beside the table: under the `en-US` key next to its
 * `zh-CN` one, in a sibling table named with `_en`, or in the dictionary under the code of its entry.
 */
function has_english_table(node: ts.Node, source: ts.SourceFile, english_codes: Set<string>): boolean {
  for (let parent = node.parent; parent; parent = parent.parent) {
    if (ts.isPropertyAssignment(parent) && /^['"]?zh-CN['"]?$/.test(parent.name.getText())) {
      return ts.isObjectLiteralExpression(parent.parent) && parent.parent.properties.some((property) => /^['"]?en-US['"]?$/.test(property.name?.getText() ?? ''));
    }
    if (ts.isObjectLiteralExpression(parent)) {
      const code = parent.properties.find((property) => ts.isPropertyAssignment(property) && /^(code|\w+Code)$/.test(property.name.getText()));
      const codes = code && ts.isPropertyAssignment(code) ? pieces(code.initializer) : [];
      if (codes.length > 0 && codes.every((text) => k_leaf_keys.has(text) || english_codes.has(text))) return true;
    }
    if (ts.isVariableDeclaration(parent) && ts.isIdentifier(parent.name)) {
      const english = `${parent.name.text}_en`;
      let found = false;
      walk(source, (declaration) => void (found ||= ts.isVariableDeclaration(declaration) && ts.isIdentifier(declaration.name) && declaration.name.text === english));
      return found;
    }
  }
  return false;
}

// The dictionaries themselves, and the lists of this lint.
const k_dictionary_files = new Set(['i18n/zh_cn.ts', 'i18n/en_us.ts', 'blocks/language/dictionary.ts', 'tools/person_texts.ts']);

/**
 * The Chinese texts of tables, objects and methods that have no English counterpart beside them: texts of
 * the block dictionary (translated where blocks are drawn) and of the agent's areas aside.
 */
export function table_findings(files: Parsed[]): (Finding & { table: string })[] {
  const found: (Finding & { table: string })[] = [];
  const codes = english_codes(files);
  for (const { file, source } of files) {
    if (k_dictionary_files.has(file) || k_machine_areas.some(({ under }) => file.startsWith(under))) continue;
    walk(source, (node) => {
      if (!is_literal(node)) return;
      const text = literal_text(node);
      if (!k_chinese.test(text) || text in k_block_dictionary || !in_table(node) || is_paired(node, text) || has_english_table(node, source, codes)) return;
      found.push({ file, line: source.getLineAndCharacterOfPosition(node.getStart()).line + 1, text, toModel: false, table: holder_name(node) });
    });
  }
  return found;
}

/** The keys of a dictionary, each as "namespace:path". */
function keys(tree: object, path = ''): string[] {
  return Object.entries(tree).flatMap(([key, value]) => (typeof value === 'string' ? [`${path}${key}`] : keys(value as object, path ? `${path}${key}.` : `${key}:`)));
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

/** The source files of the UI under a folder, each named by its path within it. */
export function source_tree(root: string): Parsed[] {
  return source_files(root).map((path) => parse_text(relative(root, path), readFileSync(path, 'utf8')));
}

const is_listed = (finding: Finding) => k_machine_texts.some(({ file, text }) => file === finding.file && text === finding.text);
const in_area_of = (under: string) => (finding: Finding) => finding.file.startsWith(under);
/** The texts a literal may stand for, each `${}` filled with a number or with nothing. */
function fillings(text: string): string[] {
  return text.split('${}').reduce<string[]>((heads, piece, index) => (index === 0 ? [piece] : heads.flatMap((head) => [`${head}1${piece}`, head + piece])), []);
}

// An agent text that reaches a person must be one the panel decodes.
const decoded = (finding: Finding) => fillings(finding.text).some((text) => agent_text_lines(text, (zh) => zh) !== null);
const in_area = (finding: Finding) =>
  k_machine_areas.some(({ under }) => in_area_of(under)(finding)) && ((finding.toModel && !k_panel_files.includes(finding.file)) || decoded(finding));

/** The thrown or shown texts without their English counterpart, as "file:line text". */
export const unpaired = (found: Finding[]) => found.filter((finding) => !is_listed(finding) && !in_area(finding)).map(({ file, line, text }) => `${file}:${line} ${text}`);

const is_listed_table = (finding: Finding & { table: string }) => is_listed(finding) || k_machine_tables.some(({ file, table }) => file === finding.file && table === finding.table);
/** The texts of tables without their English counterpart, as "file:line text". */
export const unlisted_tables = (found: (Finding & { table: string })[]) => found.filter((finding) => !is_listed_table(finding)).map(({ file, line, text }) => `${file}:${line} ${text}`);

/** The entries of the lists that no longer name a text that is thrown or shown: a list keeps no dead reason. */
function stale_entries(found: Finding[], table_found: (Finding & { table: string })[]): string[] {
  const everywhere = [...found, ...table_found];
  return [
    ...k_machine_texts.filter(({ file, text }) => !everywhere.some((finding) => finding.file === file && finding.text === text)).map(({ file, text }) => `${file}: listed text no longer thrown or shown: ${text}`),
    ...k_machine_tables.filter(({ file, table }) => !table_found.some((finding) => finding.file === file && finding.table === table)).map(({ file, table }) => `${file}: listed table no longer holds a Chinese text: ${table}`),
    ...k_machine_areas.filter(({ under }) => !found.some(in_area_of(under))).map(({ under }) => `${under}: listed area no longer throws or shows a Chinese text`),
  ];
}

/** The dictionary keys the code looks up that one language lacks. */
function missing_keys(files: Parsed[]): string[] {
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

/** Every finding of the lint over the files, one line each. */
export function person_text_problems(files: Parsed[]): string[] {
  const found = findings(files);
  const table_found = table_findings(files);
  return [
    ...unpaired(found).map((line) => `${line} (no English counterpart)`),
    ...unlisted_tables(table_found).map((line) => `${line} (a table's text without its English counterpart)`),
    ...stale_entries(found, table_found),
    ...missing_keys(files),
  ];
}

const k_usage = 'usage: person-texts <web/src folder>\n';

/** Runs the lint on its command-line arguments (without the program name): exit 1 on any finding. */
export function runPersonTexts(argv: readonly string[]): ToolResult {
  if (argv.length !== 1) return { exitCode: 2, stdout: '', stderr: k_usage };
  const problems = person_text_problems(source_tree(argv[0]));
  if (problems.length === 0) return { exitCode: 0, stdout: '', stderr: '' };
  return { exitCode: 1, stdout: '', stderr: `person-texts: ${problems.length} text(s) a person meets in one language only:\n${problems.map((line) => `  ${line}\n`).join('')}` };
}
