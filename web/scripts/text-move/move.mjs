// Text move: node move.mjs <web dir> [--apply]
import { createRequire } from 'node:module';
const ts = createRequire(new URL(`file://${process.argv[2].startsWith('/') ? '' : process.cwd() + '/'}${process.argv[2]}/`))('typescript');
import { readFileSync, writeFileSync } from 'node:fs';
import { join, relative, basename, dirname } from 'node:path';

const web = (await import('node:path')).resolve(process.argv[2]);
const apply = process.argv.includes('--apply');
const src_dir = join(web, 'src');
const han = /\p{Script=Han}/u;

const config = ts.getParsedCommandLineOfConfigFile(join(web, 'tsconfig.json'), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
const files = config.fileNames.filter((f) => f.startsWith(src_dir + '/') && !/\.test\.tsx?$/.test(f));
// Readers of texts that arrive in a fixed form (the core's Chinese marks, the block language's captions) keep their pairs as data.
const data_reader = (f) => /\/(blocks\/catalogue\/toolbox|core\/device_health\/check_texts|core\/resource_figures\/linker_map)\.ts$/.test(f);
const skip = (f) => data_reader(f) || /\/i18n\/(zh_cn|en_us|dictionary)\.ts$/.test(f) || /\/tools\/person_texts\.ts$/.test(f) || /\/blocks\/language\//.test(f);
const texts = new Map(config.fileNames.map((f) => [f, readFileSync(f, 'utf8')]));
const host = {
  getScriptFileNames: () => config.fileNames,
  getScriptVersion: () => '1',
  getScriptSnapshot: (f) => { const t = texts.get(f) ?? (ts.sys.fileExists(f) ? ts.sys.readFile(f) : undefined); return t === undefined ? undefined : ts.ScriptSnapshot.fromString(t); },
  getCurrentDirectory: () => web,
  getCompilationSettings: () => config.options,
  getDefaultLibFileName: (o) => ts.getDefaultLibFilePath(o),
  fileExists: ts.sys.fileExists, readFile: ts.sys.readFile, readDirectory: ts.sys.readDirectory, directoryExists: ts.sys.directoryExists, getDirectories: ts.sys.getDirectories,
};
const ls = ts.createLanguageService(host);
const program = ls.getProgram();
const checker = program.getTypeChecker();

// ---- namespaces by area
const k_areas = [
  ['serial', /^(core\/serial_|features\/serial\/)/],
  ['libraries', /^(core\/libraries\/|features\/libraries\/|core\/block_packages\/)/],
  ['build', /^(core\/(build_run|compile_doctor|compile_feedback|resource_figures|resource_observation|silent_precompile|boards)\/|features\/(build|build_cache|build_report|boards)\/)/],
  ['health', /^(core\/(device_health|export)\/|features\/(device_health|export)\/)/],
  ['recovery', /^(core\/(recovery|last_working|project_save)\/|features\/safety\/)/],
  ['editor', /^(blocks\/|core\/(codegen|source_files|source_map|source_merge|source_mode|workspace|search|block_debug|ai|text)\/|features\/(source|workspace|block_debug|ai)\/)/],
];
const namespace_of = (file) => { const rel = relative(src_dir, file); return (k_areas.find(([, re]) => re.test(rel)) ?? ['common'])[0]; };
const camel = (s) => s.replace(/[_-]+(\w)/g, (_, c) => c.toUpperCase());
const screen_of = (file) => camel(basename(file).replace(/\.tsx?$/, ''));

// ---- literals
const is_text = (n) => ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n) || ts.isTemplateExpression(n);
const k_reserved = new Set(['lng', 'lngs', 'ns', 'context', 'count', 'defaultValue', 'returnObjects', 'joinArrays', 'postProcess', 'interpolation', 'skipInterpolation', 'ordinal', 'replace', 'keyPrefix', 'fallbackLng', 'returnDetails']);
function var_name(expr, used) {
  let base = 'value';
  let e = expr;
  while (ts.isParenthesizedExpression(e) || ts.isNonNullExpression(e) || ts.isAsExpression(e)) e = e.expression;
  if (ts.isIdentifier(e)) base = e.text;
  else if (ts.isPropertyAccessExpression(e)) base = e.name.text;
  else if (ts.isCallExpression(e) && ts.isIdentifier(e.expression)) base = camel(e.expression.text);
  else if (ts.isCallExpression(e) && ts.isPropertyAccessExpression(e.expression)) base = ts.isIdentifier(e.expression.expression) ? e.expression.expression.text : e.expression.name.text;
  base = base.replace(/^k_/, '').replace(/[^A-Za-z0-9_]/g, '');
  if (!/^[A-Za-z_]/.test(base)) base = 'value';
  if (k_reserved.has(base)) base = `${base}Value`;
  let name = base; let i = 2;
  while (used.has(name)) name = `${base}${i++}`;
  return name;
}
// A literal as dictionary text with {{vars}}; vars maps expression text -> {name, node}.
// An English count's word, `${n === 1 ? 'block' : 'blocks'}`: the text's plural forms, counted by n.
function plural_choice(expr) {
  let e = expr;
  while (ts.isParenthesizedExpression(e)) e = e.expression;
  if (!ts.isConditionalExpression(e) || !ts.isBinaryExpression(e.condition)) return null;
  const c = e.condition;
  if (c.operatorToken.kind !== ts.SyntaxKind.EqualsEqualsEqualsToken || c.right.getText() !== '1') return null;
  if (!(ts.isStringLiteral(e.whenTrue) || ts.isNoSubstitutionTemplateLiteral(e.whenTrue)) || !(ts.isStringLiteral(e.whenFalse) || ts.isNoSubstitutionTemplateLiteral(e.whenFalse))) return null;
  return { count: c.left, one: e.whenTrue.text, other: e.whenFalse.text };
}
const k_plural_mark = '\u0000plural\u0000';
function template_text(node, vars, plural) {
  if (!ts.isTemplateExpression(node)) return node.text;
  let out = node.head.text;
  for (const span of node.templateSpans) {
    const choice = plural ? plural_choice(span.expression) : null;
    if (choice && !plural.count) {
      plural.count = choice.count; plural.one = choice.one; plural.other = choice.other;
      out += k_plural_mark + span.literal.text;
      continue;
    }
    const key = span.expression.getText();
    if (!vars.has(key)) vars.set(key, { name: var_name(span.expression, new Set([...vars.values()].map((v) => v.name))), node: span.expression });
    out += `{{${vars.get(key).name}}}` + span.literal.text;
  }
  return out;
}

// ---- keys
const pairs_before = [];
const keys = new Map(); // ns -> screen -> meaning -> {zh, en}
function meaning_of(en) {
  const words = en.replace(/\{\{\w+\}\}/g, ' ').replace(/[^A-Za-z0-9 ]+/g, ' ').trim().split(/\s+/).filter(Boolean).slice(0, 5);
  if (words.length === 0) return 'text';
  const m = words.map((w, i) => (i === 0 ? w.toLowerCase() : w[0].toUpperCase() + w.slice(1).toLowerCase())).join('');
  return /^[a-z]/.test(m) ? m : `t${m}`;
}
function key_for(ns, screen, zh, en, forms = null) {
  const screens = keys.get(ns) ?? keys.set(ns, new Map()).get(ns);
  const meanings = screens.get(screen) ?? screens.set(screen, new Map()).get(screen);
  for (const [m, v] of meanings) if (v.zh === zh && v.en === en && JSON.stringify(v.forms) === JSON.stringify(forms)) return `${ns}:${screen}.${m}`;
  const base = meaning_of(en);
  let m = base; let i = 2;
  while (meanings.has(m) || /_(one|other|zero|two|few|many)$/.test(m)) m = `${base}${i++}`;
  meanings.set(m, { zh, en, forms });
  return `${ns}:${screen}.${m}`;
}

// ---- edits
const edits = new Map(); // file -> [{start, end, text | fn}]
const add_edit = (file, e) => (edits.get(file) ?? edits.set(file, []).get(file)).push(e);
const report = { pieces: [], tables: [], fields: [], pairs: 0, templates: 0, skipped: [], callees: {}, t_files: [] };

function inside_pair_function(n) {
  for (let p = n.parent; p; p = p.parent) {
    if (ts.isFunctionLike(p) && p.parameters && p.parameters.length >= 2 && p.parameters[0].name.getText() === 'zh' && p.parameters[1].name.getText() === 'en') return true;
  }
  return false;
}
function param_names(call) {
  const sig = checker.getResolvedSignature(call);
  return sig ? sig.parameters.map((p) => p.name) : [];
}

// Tables of [zh, en] pairs whose rows are spread into a picker: each row becomes its key.
const spread_tables = new Set(); // symbol
const table_calls = new Set(); // calls that take a table's row
for (const file of files) {
  if (skip(file)) continue;
  const visit = (n) => {
    const spread = ts.isCallExpression(n) ? n.arguments.findIndex((x) => ts.isSpreadElement(x)) : -1;
    // A row's two halves taken by index, f(row[0], row[1]), are the row.
    const halves = ts.isCallExpression(n) ? n.arguments.findIndex((x, i) => {
      const y = n.arguments[i + 1];
      return y && ts.isElementAccessExpression(x) && ts.isElementAccessExpression(y) && x.argumentExpression.getText() === '0' && y.argumentExpression.getText() === '1' && x.expression.getText() === y.expression.getText();
    }) : -1;
    const at = spread >= 0 ? spread : halves;
    if (at >= 0) {
      const names = param_names(n);
      if (names[at] === 'zh' && names[at + 1] === 'en') {
        let root = spread >= 0 ? n.arguments[at].expression : n.arguments[at].expression;
        while (ts.isElementAccessExpression(root) || ts.isPropertyAccessExpression(root) || ts.isNonNullExpression(root)) root = root.expression;
        let symbol = ts.isIdentifier(root) ? checker.getSymbolAtLocation(root) : undefined;
        // A row taken into a local first: its table is where the local's value comes from.
        for (let hops = 0; symbol && hops < 3; hops++) {
          spread_tables.add(symbol);
          const decl = symbol.declarations?.[0];
          let from = decl && ts.isVariableDeclaration(decl) ? decl.initializer ?? (ts.isForOfStatement(decl.parent.parent) ? decl.parent.parent.expression : undefined) : undefined;
          if (!from) break;
          while (from && (ts.isElementAccessExpression(from) || ts.isPropertyAccessExpression(from) || ts.isNonNullExpression(from) || ts.isParenthesizedExpression(from))) from = from.expression;
          if (from && ts.isBinaryExpression(from)) from = from.left;
          while (from && (ts.isElementAccessExpression(from) || ts.isPropertyAccessExpression(from))) from = from.expression;
          symbol = from && ts.isIdentifier(from) ? checker.getSymbolAtLocation(from) : undefined;
        }
        table_calls.add(n);
        if (spread >= 0) {
          add_edit(file, { start: n.arguments[at].getStart(), end: n.arguments[at].expression.getStart(), text: '' });
          // The row's key takes the pair's first place; the values' place stays empty before what follows.
          if (n.arguments.length > at + 1) add_edit(file, { start: n.arguments[at].getEnd(), end: n.arguments[at].getEnd(), text: ', undefined' });
        }
        else {
          const row = n.arguments[at].expression;
          add_edit(file, { start: n.arguments[at].getStart(), end: n.arguments[at + 1].getEnd(), fn: (render) => render(row.getStart(), row.getEnd()) });
        }
      }
    }
    ts.forEachChild(n, visit);
  };
  visit(program.getSourceFile(file));
}
const table_rows = new Map(); // node -> owning symbol
for (const symbol of spread_tables) {
  for (const decl of symbol.declarations ?? []) {
    if (!ts.isVariableDeclaration(decl) || !decl.initializer) continue;
    const file = decl.getSourceFile().fileName;
    // Its rows' type, a pair of texts, is a key's.
    const types = (n) => {
      if (ts.isTupleTypeNode(n) && n.elements.length === 2 && n.elements.every((e) => e.kind === ts.SyntaxKind.StringKeyword)) {
        const whole = ts.isTypeOperatorNode(n.parent) && n.parent.operator === ts.SyntaxKind.ReadonlyKeyword ? n.parent : n;
        add_edit(file, { start: whole.getStart(), end: whole.getEnd(), text: 'string' });
        return;
      }
      ts.forEachChild(n, types);
    };
    if (decl.type) types(decl.type);
    const visit = (n) => {
      if (ts.isArrayLiteralExpression(n) && n.elements.length === 2 && is_text(n.elements[0]) && is_text(n.elements[1]) && !han.test(n.elements[1].getText())) {
        table_rows.set(n, file);
        return;
      }
      ts.forEachChild(n, visit);
    };
    visit(decl.initializer);
  }
}
report.tables = [...spread_tables].map((s) => s.name);
// Every other use of a converted table: a row read by index or taken apart would now read a key's letters.
report.table_uses = [];
for (const symbol of spread_tables) {
  const decl = symbol.declarations?.[0];
  if (!decl || !ts.isVariableDeclaration(decl) || !decl.initializer) continue;
  const refs = ls.findReferences(decl.getSourceFile().fileName, decl.name.getStart()) ?? [];
  for (const ref of refs.flatMap((r) => r.references)) {
    if (ref.isDefinition) continue;
    const sf = program.getSourceFile(ref.fileName);
    let node = ts.getTokenAtPosition ? ts.getTokenAtPosition(sf, ref.textSpan.start) : null;
    let ok = false;
    for (let p = node; p; p = p.parent) if (ts.isCallExpression(p) && table_calls.has(p)) { ok = true; break; }
    // A local that takes a row stands for the row's own uses, found as that local's references.
    for (let p = node; p && !ok; p = p.parent) if (ts.isVariableDeclaration(p) && spread_tables.has(checker.getSymbolAtLocation(p.name))) ok = true;
    for (let p = node; p && !ok; p = p.parent) if (ts.isForOfStatement(p) && p.expression.getStart() <= ref.textSpan.start && ref.textSpan.start < p.expression.getEnd()) ok = true;
    if (!ok) report.table_uses.push(`${relative(src_dir, ref.fileName)}:${sf.getLineAndCharacterOfPosition(ref.textSpan.start).line + 1} ${symbol.name}: ${node?.parent?.parent?.getText().slice(0, 100)}`);
  }
}


for (const file of files) {
  if (skip(file) && !data_reader(file)) continue;
  const only_fields = data_reader(file);
  const sf = program.getSourceFile(file);
  const ns = namespace_of(file);
  const screen = screen_of(file);
  const visit = (n) => {
    if (!only_fields && table_rows.has(n)) {
      const vars = new Map();
      const zh = template_text(n.elements[0], vars), en = template_text(n.elements[1], vars);
      if (vars.size === 0 && zh !== '' && en !== '') {
        pairs_before.push([zh, en]);
        report.pairs++;
        add_edit(file, { start: n.getStart(), end: n.getEnd(), text: `'${key_for(ns, screen, zh, en)}'` });
        return;
      }
      report.skipped.push(`${relative(src_dir, file)}: table row ${n.getText().slice(0, 80)}`);
    }
    if (ts.isCallExpression(n)) {
      const names = param_names(n);
      const at = names.findIndex((p, i) => p === 'zh' && names[i + 1] === 'en');
      const a = n.arguments[at], b = n.arguments[at + 1];
      const callee_name = ts.isIdentifier(n.expression) ? n.expression.text : ts.isPropertyAccessExpression(n.expression) ? n.expression.name.text : '';
      if (at >= 0 && a && b && !(is_text(a) && is_text(b)) && !table_calls.has(n) && /^(pick|pick_text|text)$/.test(callee_name) && n.arguments.length === 2 && !(a.getText() === 'zh' && b.getText() === 'en' && inside_pair_function(n))) {
        // Two texts a document or a table brings: its own bilingual field.
        report.fields.push(`${relative(src_dir, file)}:${sf.getLineAndCharacterOfPosition(n.getStart()).line + 1} ${n.getText().slice(0, 90)}`);
        add_edit(file, { start: n.getStart(), end: n.getEnd(), fn: (render) => {
          const module_pick = ts.isIdentifier(n.expression) && checker.getSymbolAtLocation(n.expression)?.declarations?.some((d) => ts.isImportSpecifier(d) && /i18n\/i18n'$/.test(d.parent.parent.parent.moduleSpecifier.getText()));
          const by = module_pick ? '' : `, ${render(n.expression.getStart(), n.expression.getEnd())}`;
          return `document_text(${render(a.getStart(), a.getEnd())}, ${render(b.getStart(), b.getEnd())}${by})`;
        }, import_document: true });
      } else if (!only_fields && at >= 0 && a && b && is_text(a) && is_text(b)) {
        const vars = new Map();
        const plural = {};
        const zh = template_text(a, vars), en = template_text(b, vars, plural);
        const callee = n.expression.getText();
        report.callees[callee.replace(/^.*\./, '.')] = (report.callees[callee.replace(/^.*\./, '.')] ?? 0) + 1;
        if (en === '' || zh === '' || /\{\{|\$t\(/.test(a.getText() + b.getText())) {
          report.skipped.push(`${relative(src_dir, file)}:${sf.getLineAndCharacterOfPosition(n.getStart()).line + 1} ${n.getText().slice(0, 90)}`);
        } else {
          const forms = plural.count ? { one: en.replace(k_plural_mark, plural.one), other: en.replace(k_plural_mark, plural.other) } : null;
          pairs_before.push([zh, forms ? `${forms.one} | ${forms.other}` : en]);
          const key = key_for(ns, screen, zh, forms ? forms.other : en, forms);
          if (forms) vars.set('\u0000count', { name: 'count', node: plural.count });
          report.pairs++;
          if (vars.size) report.templates++;
          for (const { node } of vars.values()) if (/['"`][^'"`]*[A-Za-z\p{Script=Han}]/u.test(node.getText())) report.pieces.push(`${relative(src_dir, file)}:${sf.getLineAndCharacterOfPosition(n.getStart()).line + 1}`);
          const more = n.arguments.length > at + 2;
          add_edit(file, {
            start: a.getStart(), end: b.getEnd(),
            fn: (render) => {
              const list = [...vars.values()].map(({ name, node }) => {
                const text = render(node.getStart(), node.getEnd());
                return text === name ? name : `${name}: ${text}`;
              });
              return `'${key}'` + (list.length ? `, { ${list.join(', ')} }` : more ? ', undefined' : '');
            },
          });
        }
      }
    }
    ts.forEachChild(n, visit);
  };
  visit(sf);
}

// ---- renames of pickers to `t`
const rename_at = new Set();
function picker_decl(n) {
  // a declaration named pick / pick_text / text-with-(zh,en)
  const name = n.name && ts.isIdentifier(n.name) ? n.name.text : null;
  if (!name) return false;
  if (name === 'pick' || name === 'pick_text') {
    // Only a picker of a pair: a local `pick` of something else keeps its name.
    const sig = checker.getTypeAtLocation(n.name).getCallSignatures()[0];
    const params = sig ? sig.parameters.map((p) => p.name) : [];
    return params[0] === 'zh' && params[1] === 'en' ? 't' : false;
  }
  if (name === 'TextPick' && ts.isTypeAliasDeclaration(n)) return 'Translate';
  if (name === 'text' || name === 't') {
    const params = n.parameters ?? (n.type && ts.isFunctionTypeNode(n.type) ? n.type.parameters : n.initializer && (ts.isArrowFunction(n.initializer) || ts.isFunctionExpression(n.initializer)) ? n.initializer.parameters : null);
    return name === 'text' && params && params.length >= 2 && params[0].name.getText() === 'zh' && params[1].name.getText() === 'en' ? 't' : false;
  }
  return false;
}
for (const file of files) {
  const sf = program.getSourceFile(file);
  const visit = (n) => {
    if ((ts.isParameter(n) || ts.isVariableDeclaration(n) || ts.isBindingElement(n) || ts.isFunctionDeclaration(n) || ts.isMethodSignature(n) || ts.isPropertySignature(n) || ts.isMethodDeclaration(n) || ts.isPropertyAssignment(n) || ts.isImportSpecifier(n) || ts.isPropertyDeclaration(n) || ts.isTypeAliasDeclaration(n)) && picker_decl(n)) {
      const to = picker_decl(n);
      const locs = ls.findRenameLocations(file, n.name.getStart(), false, false, { providePrefixAndSuffixTextForRename: false }) ?? [];
      for (const loc of locs) {
        const id = `${loc.fileName}:${loc.textSpan.start}`;
        if (rename_at.has(id)) continue;
        rename_at.add(id);
        add_edit(loc.fileName, { start: loc.textSpan.start, end: loc.textSpan.start + loc.textSpan.length, text: to });
      }
    }
    // A screen's `const { … } = useBilingual()` becomes its `useTranslation()`, joined with one it has.
    if (ts.isVariableStatement(n) && n.declarationList.declarations.length === 1) {
      const d = n.declarationList.declarations[0];
      if (d.initializer && ts.isCallExpression(d.initializer) && d.initializer.expression.getText() === 'useBilingual' && ts.isObjectBindingPattern(d.name)) {
        const block = n.parent;
        const sibling = block.statements?.find((st) => st !== n && ts.isVariableStatement(st) && st.declarationList.declarations.some((x) => x.initializer && ts.isCallExpression(x.initializer) && x.initializer.expression.getText() === 'useTranslation' && ts.isObjectBindingPattern(x.name)));
        const had = new Set(sibling ? sibling.declarationList.declarations[0].name.elements.map((e) => e.name.getText()) : []);
        const wanted = new Set();
        let english = null;
        for (const e of d.name.elements) {
          const prop = (e.propertyName ?? e.name).getText();
          if (prop === 'pick') wanted.add('t');
          else if (prop === 'isEnglish') { english = e.name.getText(); wanted.add('i18n'); }
        }
        const add = [...wanted].filter((x) => !had.has(x));
        let text = '';
        if (sibling && add.length) {
          const pattern = sibling.declarationList.declarations[0].name;
          add_edit(file, { start: pattern.getStart(), end: pattern.getEnd(), text: `{ ${[...had, ...add].join(', ')} }` });
        } else if (add.length) text = `const { ${add.join(', ')} } = useTranslation();`;
        if (english) text += `${text ? '\n  ' : ''}const ${english} = is_english(i18n.language);`;
        add_edit(file, { start: n.getStart(), end: n.getEnd(), text, hook: true, english: english !== null });
        return;
      }
    }
    // A picker of a fixed language, (zh, en) => pick_text(zh, en, language), is that language's translator.
    if ((ts.isArrowFunction(n) || ts.isFunctionExpression(n)) && n.parameters.length === 2 && n.parameters[0].name.getText() === 'zh' && n.parameters[1].name.getText() === 'en' && ts.isCallExpression(n.body) && n.body.arguments.length === 3 && n.body.arguments[0].getText() === 'zh' && n.body.arguments[1].getText() === 'en' && /^(pick|pick_text)$/.test(n.body.expression.getText())) {
      const language = n.body.arguments[2];
      add_edit(file, { start: n.getStart(), end: n.getEnd(), fn: (render) => `translator(${render(language.getStart(), language.getEnd())})`, import_translator: true });
      ts.forEachChild(n, visit);
      return;
    }
    // A function taking (zh, en) takes a key and its values instead, and passes them on as such.
    if (!skip(file) && ((ts.isMethodSignature(n) || ts.isMethodDeclaration(n) || ts.isFunctionDeclaration(n) || ts.isArrowFunction(n) || ts.isFunctionExpression(n)) && n.parameters.length >= 2 && n.parameters[0].name.getText() === 'zh' && n.parameters[1].name.getText() === 'en')) {
      const [pz, pe] = n.parameters;
      const typed = pz.type !== undefined;
      add_edit(file, { start: pz.getStart(), end: pe.getEnd(), text: typed ? 'key: string, vars?: TextVars' : 'key, vars', import_vars: typed });
      if (ts.isArrowFunction(n) && !n.body.getText().includes('(') && false) {}
      const body = n.body;
      if (body) {
        const inner = (m) => {
          if (ts.isCallExpression(m)) {
            const args = m.arguments;
            for (let i = 0; i + 1 < args.length; i++) {
              if (ts.isIdentifier(args[i]) && args[i].text === 'zh' && ts.isIdentifier(args[i + 1]) && args[i + 1].text === 'en') {
                add_edit(file, { start: args[i].getStart(), end: args[i + 1].getEnd(), text: 'key, vars' });
              }
            }
          }
          ts.forEachChild(m, inner);
        };
        inner(body);
      }
    }
    // A picker's type (zh, en) => string is the translator's type.
    if (!skip(file) && ts.isFunctionTypeNode(n) && n.parameters.length >= 2 && n.parameters[0].name.getText() === 'zh' && n.parameters[1].name.getText() === 'en') {
      add_edit(file, { start: n.getStart(), end: n.getEnd(), text: 'Translate', import_translate: true });
    }
    ts.forEachChild(n, visit);
  };
  visit(sf);
}

// ---- tests: a picker of one language is that language's translator
const test_files = config.fileNames.filter((f) => f.startsWith(src_dir + '/') && /\.test\.tsx?$/.test(f));
for (const file of test_files) {
  const sf = program.getSourceFile(file);
  const visit = (n) => {
    if ((ts.isArrowFunction(n) || ts.isFunctionExpression(n)) && (n.parameters.length === 2 || n.parameters.length === 1) && n.parameters.every((p) => ts.isIdentifier(p.name))) {
      let body = n.body;
      if (ts.isBlock(body) && body.statements.length === 1 && ts.isReturnStatement(body.statements[0])) body = body.statements[0].expression;
      const names = n.parameters.map((p) => p.name.text);
      const picked = body && ts.isIdentifier(body) ? names.indexOf(body.text) : -1;
      const typed = n.parameters.every((p) => !p.type || p.type.kind === ts.SyntaxKind.StringKeyword);
      const wanted = checker.getContextualType(n)?.getCallSignatures()?.[0]?.parameters.map((p) => p.name) ?? [];
      // (zh, en) => (flag ? en : zh): the translator of the language the flag names.
      if (names.length === 2 && body && ts.isParenthesizedExpression(body) && ts.isConditionalExpression(body.expression)) {
        const c = body.expression;
        if (ts.isIdentifier(c.whenTrue) && ts.isIdentifier(c.whenFalse) && c.whenTrue.text === names[1] && c.whenFalse.text === names[0]) {
          add_edit(file, { start: n.getStart(), end: n.getEnd(), fn: (render) => `translator(${render(c.condition.getStart(), c.condition.getEnd())} ? 'en-US' : 'zh-CN')`, import_translator: true });
          return;
        }
      }
      const declared = ts.isVariableDeclaration(n.parent) && typed && picked >= 0 && (names.length === 2 || /^(zh|chinese|pick|t)$/i.test(n.parent.name.getText()));
      const bilingual = (wanted[0] === 'zh' && wanted[1] === 'en') || (names.length === 2 ? /^_?(zh|chinese)$/i.test(names[0]) && /^_?(en|english)$/i.test(names[1]) : /^_?(zh|chinese)$/i.test(names[0]));
      if (picked >= 0 && typed && (bilingual || declared)) {
        add_edit(file, { start: n.getStart(), end: n.getEnd(), text: picked === 1 ? "translator('en-US')" : "translator('zh-CN')", import_translator: true });
        return;
      }
    }
    ts.forEachChild(n, visit);
  };
  visit(sf);
}

// ---- apply
function apply_edits(file, text, list) {
  list.sort((x, y) => x.start - y.start || y.end - x.end);
  const render = (s, e, self) => {
    let out = ''; let cursor = s;
    for (const ed of list) {
      if (ed === self || ed.start < cursor || ed.end > e || ed.start < s) continue;
      out += text.slice(cursor, ed.start) + (ed.fn ? ed.fn((a, b) => render(a, b, ed)) : ed.text);
      cursor = ed.end;
    }
    return out + text.slice(cursor, e);
  };
  return render(0, text.length, null);
}


// A screen's `useBilingual()` becomes `useTranslation()`; its language flag comes from i18n.
function hooks(text, rel, needs, english) {
  if (!text.includes('useBilingual')) return text;
  text = text.replace(/useBilingual\(\)\.t\b/g, 'useTranslation().t');
  text = text.replace(/useBilingual\(\)\.isEnglish/g, 'is_english(useTranslation().i18n.language)');
  if (/useBilingual\(\)\.isEnglish|is_english\(useTranslation/.test(text)) english = true;
  text = text.replace(/import \{([^}]*)\} from '([^']*i18n\/i18n)';/, (all, list, from) => {
    const names = list.split(',').map((x) => x.trim()).filter((x) => x && x !== 'useBilingual');
    if (english && !names.includes('is_english')) names.push('is_english');
    return names.length ? `import { ${names.join(', ')} } from '${from}';` : '';
  });
  if (!/import \{[^}]*useTranslation[^}]*\} from 'react-i18next'/.test(text)) {
    const first = text.search(/^import /m);
    text = text.slice(0, first) + "import { useTranslation } from 'react-i18next';\n" + text.slice(first);
  }
  return text;
}


// `t` and `Translate` come from i18n, not from the locale rules.
function from_locale(text, rel, needs, values) {
  return text.replace(/import (type )?\{([^}]*)\} from '([^']*locale\/locale)';\n/, (all, type, list, from) => {
    const names = list.split(',').map((x) => x.trim()).filter(Boolean);
    const moved = names.filter((x) => /^(type )?(t|Translate)( as \w+)?$/.test(x));
    if (!moved.length) return all;
    for (const m of moved) {
      const bare = m.replace(/^type /, '');
      if (bare === 't') values.push('t');
      else if (bare.startsWith('Translate') && !needs.includes(bare)) needs.push(bare);
    }
    const rest = names.filter((x) => !moved.includes(x));
    return rest.length ? `import ${type ?? ''}{ ${rest.join(', ')} } from '${from}';\n` : '';
  });
}

const changed = [];
for (const [file, list] of edits) {
  const before = texts.get(file) ?? readFileSync(file, 'utf8');
  let after = apply_edits(file, before, list);
  if (after === before) continue;
  // Declarations of `t` besides the renamed ones: a shadow to look at by hand.
  const rel = relative(dirname(file), join(src_dir, 'i18n/i18n')).replace(/^(?!\.)/, './');
  const needs = [];
  if (list.some((e) => e.import_translate)) needs.push('Translate');
  if (list.some((e) => e.import_vars)) needs.push('TextVars');
  const values = list.some((e) => e.import_translator) ? ['translator'] : [];
  if (list.some((e) => e.import_document)) values.push('document_text');
  after = hooks(after, rel, needs, list.some((e) => e.english));
  after = from_locale(after, rel, needs, values);
  if ((needs.length || values.length) && !file.endsWith('/i18n/i18n.ts')) {
    const line = values.length ? `import { ${[...values, ...needs.map((n) => `type ${n}`)].join(', ')} } from '${rel}';\n` : `import type { ${needs.join(', ')} } from '${rel}';\n`;
    const first = after.search(/^import /m);
    after = first < 0 ? line + after : after.slice(0, first) + line + after.slice(first);
  }
  changed.push(file);
  if (apply) writeFileSync(file, after);
}

// ---- dictionaries
function emit(tree, indent = '  ') {
  const key = (k) => (/^[A-Za-z_$][\w$]*$/.test(k) ? k : `'${k}'`);
  const str = (s) => `'${s.replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n').replace(/\r/g, '\\r').replace(/\t/g, '\\t')}'`;
  const lines = Object.entries(tree).map(([k, v]) => (typeof v === 'string' ? `${indent}${key(k)}: ${str(v)},` : `${indent}${key(k)}: {\n${emit(v, indent + '  ')}\n${indent}},`));
  return lines.join('\n');
}
async function load(name) {
  const path = join(src_dir, 'i18n', `${name}.ts`);
  const js = ts.transpileModule(readFileSync(path, 'utf8'), { compilerOptions: { module: ts.ModuleKind.ESNext } }).outputText.replace(/^import .*$/gm, '');
  const url = 'data:text/javascript;base64,' + Buffer.from(js).toString('base64');
  return (await import(url))[name];
}
const zh_tree = await load('zh_cn');
const en_tree = await load('en_us');
// Keys of the dictionaries no screen reads any more.
const k_dead_keys = ['common:common.actions.discard', 'common:settings.appearance.menuTitle', 'common:dashboard.empty', 'common:app.leave.discardMessage', 'common:deviceSelector.title', 'common:boardSelector.title', 'common:boardSelector.subtitle', 'common:projectCreation.title', 'common:packageQuality.title', 'common:workspacePerformance.title', 'common:storage.title', 'serial:monitor.empty', 'serial:window.title', 'health:subtitle', 'health:empty', 'health:listSeparator', 'health:device.title', 'editor:discovery.search'];
for (const key of k_dead_keys) {
  const [ns, path] = key.split(':');
  for (const tree of [zh_tree, en_tree]) {
    const parts = path.split('.');
    const holder = parts.slice(0, -1).reduce((node, part) => node?.[part], tree[ns]);
    if (holder && typeof holder[parts.at(-1)] === 'string') delete holder[parts.at(-1)];
    else throw new Error(`dead key not found: ${key}`);
  }
}
// The dictionaries' own pairs before the move, for the check that the move kept every text.
const leaf_pairs = (zh, en) => Object.entries(zh).flatMap(([k, v]) => (typeof v === 'string' ? [[v, en[k]]] : leaf_pairs(v, en[k])));
const kept_pairs = leaf_pairs(zh_tree, en_tree);
const collisions = [];
for (const [ns, screens] of keys) {
  zh_tree[ns] ??= {}; en_tree[ns] ??= {};
  for (const [screen, meanings] of screens) {
    if (zh_tree[ns][screen] !== undefined && typeof zh_tree[ns][screen] !== 'object') { collisions.push(`${ns}:${screen}`); continue; }
    zh_tree[ns][screen] ??= {}; en_tree[ns][screen] ??= {};
    for (const [m, { zh, en, forms }] of meanings) {
      if (zh_tree[ns][screen][m] !== undefined) collisions.push(`${ns}:${screen}.${m}`);
      if (forms) {
        // Chinese has one form; both trees hold the same keys.
        zh_tree[ns][screen][`${m}_one`] = zh; zh_tree[ns][screen][`${m}_other`] = zh;
        en_tree[ns][screen][`${m}_one`] = forms.one; en_tree[ns][screen][`${m}_other`] = forms.other;
      } else {
        zh_tree[ns][screen][m] = zh; en_tree[ns][screen][m] = en;
      }
    }
  }
}
// Which language a translator gives, for the one reader of documents' own bilingual fields.
if (zh_tree.common.language !== undefined) collisions.push('common:language');
zh_tree.common.language = { code: 'zh-CN' };
en_tree.common.language = { code: 'en-US' };
if (apply) {
  writeFileSync(join(src_dir, 'i18n/zh_cn.ts'), `// Chinese texts of the interface, one record per namespace.\nexport const zh_cn = {\n${emit(zh_tree)}\n};\n`);
  writeFileSync(join(src_dir, 'i18n/en_us.ts'), `// English texts of the interface, with the same key tree as the Chinese ones.\nimport type { Dictionary } from './dictionary';\n\nexport const en_us: Dictionary = {\n${emit(en_tree)}\n};\n`);
  const unique = (pairs) => [...new Set(pairs.map((p) => JSON.stringify(p)))].sort().map((p) => JSON.parse(p));
  writeFileSync(join(web, 'scripts/text-move/pairs.json'), JSON.stringify({ moved: unique(pairs_before), kept: unique(kept_pairs), added: [['zh-CN', 'en-US']] }, null, 0) + '\n');
}
console.log(JSON.stringify({ table_uses: report.table_uses, pieces: [...new Set(report.pieces)], tables: report.tables, changed: changed.length, pairs: report.pairs, templates: report.templates, renames: rename_at.size, callees: report.callees, skipped: report.skipped, fields: report.fields, collisions }, null, 1));
