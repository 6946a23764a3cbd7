// The package files of a library draft and the check sketch that uses every one of its blocks with
// its sample values, rendered by the same template rules the installed library will run under.
import { RenderBudget } from '../../block_packages/declarative_data';
import type { LibraryBlock, LibraryDraft } from './library_draft';

export interface PackageTarget {
  fqbn: string;
  /** The board part of the FQBN ("vendor:arch:board") and its architecture. */
  board: string;
  architecture: string;
}

export interface LibraryPackage {
  files: Record<string, string>;
  /** The check sketch, also the file "examples/compile_check/compile_check.ino". */
  source: string;
  types: string[];
}

export const k_compile_check_path = 'examples/compile_check/compile_check.ino';
export const k_no_blocks = '库中还没有积木';
export const k_target_not_ready = '板卡与 Core 尚未就绪';
export const k_type_taken = '新库积木标识已被占用，请新建制作任务';
export const k_library_colour = '#E05263';
const k_bad_text = '不能为空或过长';

type Arg = Record<string, unknown> & { type?: unknown; name?: unknown };

function args_of(definition: Record<string, unknown>): Arg[] {
  return Object.keys(definition)
    .filter((key) => /^args\d+$/.test(key))
    .flatMap((key) => (Array.isArray(definition[key]) ? (definition[key] as Arg[]) : []))
    .filter((arg) => typeof arg === 'object' && arg !== null && typeof arg.name === 'string');
}

function checks_of(value: unknown): string[] {
  return typeof value === 'string' ? [value] : Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

function dropdown_options(arg: Arg): { label: string; value: string }[] {
  return Array.isArray(arg.options) ? (arg.options as unknown[][]).map((option) => ({ label: String(option[0]), value: String(option[1]) })) : [];
}

function default_field(arg: Arg): string {
  switch (arg.type) {
    case 'field_dropdown':
      return dropdown_options(arg)[0]?.value ?? '';
    case 'field_checkbox':
      return arg.checked === true ? 'TRUE' : 'FALSE';
    case 'field_number':
      return String(arg.value ?? 0);
    case 'field_variable':
      return String(arg.variable ?? 'item');
    default:
      return String(arg.text ?? arg.value ?? '');
  }
}

function accepts(arg: Arg, value: string): boolean {
  if (arg.type === 'field_dropdown') return dropdown_options(arg).some((option) => option.value === value);
  if (arg.type === 'field_number') return value.trim() !== '' && Number.isFinite(Number(value));
  if (arg.type === 'field_checkbox') return value === 'TRUE' || value === 'FALSE';
  return true;
}

interface Rendered {
  code: string;
  includes: [string, string][];
  declarations: [string, string][];
  setup: [string, string][];
}

// The block's code with its sample values, after every placeholder was checked against the definition.
function render_block(block: LibraryBlock): Rendered {
  const { definition, generator: rule, sample } = block;
  const type = definition.type;
  const args = args_of(definition);
  const fields = new Map(args.filter((arg) => String(arg.type).startsWith('field_')).map((arg) => [arg.name as string, arg]));
  const inputs = new Map(args.filter((arg) => arg.type === 'input_value' || arg.type === 'input_statement').map((arg) => [arg.name as string, arg]));
  if ((rule.kind === 'expression') !== (definition.output !== undefined)) throw new Error(`${type} 输出连接与生成类型不一致`);
  const texts = [rule.template, ...Object.values(rule.includes ?? {}), ...Object.values(rule.declarations ?? {}), ...Object.values(rule.setup ?? {})];
  for (const text of texts) {
    for (const [, kind, name] of text.matchAll(/\{\{(field|field_json|value|statement):([A-Za-z0-9_]+)\}\}/g)) {
      const known = kind.startsWith('field') ? fields.has(name) : inputs.get(name)?.type === (kind === 'value' ? 'input_value' : 'input_statement');
      if (!known) throw new Error(`${type} 引用不存在或类型不符的 ${kind}:${name}`);
    }
  }
  const field_values = new Map([...fields].map(([name, arg]) => [name, default_field(arg)]));
  for (const [name, value] of Object.entries(sample?.fields ?? {})) {
    const arg = fields.get(name);
    if (!arg) throw new Error(`试编译字段不存在：${name}`);
    if (!accepts(arg, String(value))) throw new Error(`试编译字段值被积木拒绝：${name}`);
    field_values.set(name, String(value));
  }
  const value_code = (name: string): string => {
    const given = sample?.values?.[name];
    if (given === undefined) return checks_of(inputs.get(name)?.check).includes('String') ? '""' : '0';
    if (typeof given === 'string') return JSON.stringify(given);
    if (typeof given === 'number' || typeof given === 'boolean') return String(given);
    throw new Error(`试编译输入 ${name} 需要常量`);
  };
  const budget = new RenderBudget();
  const source = (kind: 'field' | 'value' | 'statement', name: string) => (kind === 'field' ? (field_values.get(name) ?? '') : kind === 'value' ? value_code(name) : '');
  const rendered = (entries: Record<string, string> | undefined): [string, string][] =>
    Object.entries(entries ?? {}).map(([key, template]) => [`${type}_${key}`, budget.render(template, source)]);
  return { code: budget.render(rule.template, source), includes: rendered(rule.includes), declarations: rendered(rule.declarations), setup: rendered(rule.setup) };
}

/** The check sketch of the blocks: includes, declarations, setup lines and one loop section per block. */
export function check_sketch(blocks: readonly LibraryBlock[]): string {
  const includes = new Map<string, string>();
  const declarations = new Map<string, string>();
  const setup = new Map<string, string>();
  const loop: string[] = [];
  for (const block of blocks) {
    const rendered = render_block(block);
    for (const [key, text] of rendered.includes) includes.set(key, text);
    for (const [key, text] of rendered.declarations) declarations.set(key, text);
    for (const [key, text] of rendered.setup) setup.set(key, text);
    loop.push(`  // block: ${block.definition.type}`, block.generator.kind === 'expression' ? `  (void)(${rendered.code});` : `  ${rendered.code}`);
  }
  return [
    '#include <Arduino.h>',
    ...includes.values(),
    ...declarations.values(),
    'void setup() {',
    ...[...setup.values()].map((line) => `  ${line}`),
    '}',
    'void loop() {',
    ...loop,
    '}',
    '',
  ].join('\n');
}

function pretty(value: unknown): string {
  return `${JSON.stringify(value, null, 2)}\n`;
}

function record_of(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

// The metadata entry of one block in "zarn-blocks.json".
function metadata_entry(draft: LibraryDraft, block: LibraryBlock) {
  const { definition, generator: rule } = block;
  const documentation = block.documentation;
  const description = documentation.description;
  const field_descriptions = record_of(documentation.fieldDescriptions);
  const input_descriptions = record_of(documentation.inputDescriptions);
  const args = args_of(definition);
  const output_checks = checks_of(definition.output);
  return {
    type: definition.type,
    display_name: typeof documentation.display_name === 'string' ? documentation.display_name : description,
    description,
    category: draft.name,
    kind: rule.kind === 'expression' ? 'value' : 'statement',
    keywords: Array.isArray(documentation.keywords) ? documentation.keywords : [],
    semantics: documentation.semantics ?? { purpose: description, behavior: description, side_effects: ['未声明，需核对生成代码与硬件'], concepts: [] },
    fields: args
      .filter((arg) => String(arg.type).startsWith('field_'))
      .map((arg) => ({
        name: arg.name,
        kind: String(arg.type).slice('field_'.length),
        description: typeof field_descriptions[arg.name as string] === 'string' ? field_descriptions[arg.name as string] : arg.name,
        ...(arg.type === 'field_dropdown' ? { options: dropdown_options(arg) } : {}),
      })),
    inputs: args
      .filter((arg) => arg.type === 'input_value' || arg.type === 'input_statement')
      .map((arg) => ({
        name: arg.name,
        kind: arg.type === 'input_value' ? 'value' : 'statement',
        description: typeof input_descriptions[arg.name as string] === 'string' ? input_descriptions[arg.name as string] : arg.name,
        ...(arg.check !== undefined ? { check: arg.check } : {}),
      })),
    output: {
      connection: rule.kind === 'expression' ? 'value' : 'none',
      types: rule.kind === 'expression' ? (output_checks.length > 0 ? output_checks : ['Any']) : [],
      ...(typeof documentation.unit === 'string' ? { unit: documentation.unit } : {}),
    },
    dependencies: Array.isArray(documentation.dependencies) ? documentation.dependencies : [],
    hardware: documentation.hardware ?? { resources: [], claims: { version: 1, coverage: 'unknown', templates: [] }, notes: ['资源占用尚未完整声明，不代表没有占用'] },
    generation: {
      language: 'arduino-cpp',
      shape: rule.kind,
      deterministic: true,
      emissions: [{ section: rule.kind === 'expression' ? 'expression' : 'statement', description, template: rule.template }],
    },
    constraints: Array.isArray(documentation.constraints) ? documentation.constraints : [],
    examples: Array.isArray(documentation.examples)
      ? documentation.examples
      : [{ id: 'compile-check', title: '默认参数试编译', description, project: k_compile_check_path, expected_behavior: '生成可编译代码；实际硬件行为尚待验证' }],
    errors: Array.isArray(documentation.errors) ? documentation.errors : [],
  };
}

/**
 * The package of a draft for `target`. `taken` tells whether a block type is registered already; the
 * draft's definitions are not registered by this, so nothing needs undoing.
 */
export function build_library_package(draft: LibraryDraft, target: PackageTarget | null, taken: (type: string) => boolean): LibraryPackage {
  if (draft.name.trim() === '') throw new Error(`库名称${k_bad_text}`);
  if (draft.description.trim() === '') throw new Error(`库说明${k_bad_text}`);
  if (draft.blocks.length === 0) throw new Error(k_no_blocks);
  if (!target) throw new Error(k_target_not_ready);
  const types = draft.blocks.map((block) => block.definition.type);
  if (types.some(taken)) throw new Error(k_type_taken);
  const source = check_sketch(draft.blocks);
  const architectures = [target.architecture];
  const has_sources = Object.keys(draft.files).length > 0;
  const files: Record<string, string> = {
    'library.json': pretty({ id: draft.id, name: draft.name, version: draft.version, description: draft.description, author: 'Zarn AI assisted', architectures }),
    'zarn-blocks.json': pretty({
      schema_version: 2,
      id: draft.id,
      display_name: draft.name,
      description: draft.description,
      license: { spdx_id: draft.origin?.licenseId ?? 'LicenseRef-User-Review', file: 'LICENSE' },
      compatibility: { boards: [target.board], architectures },
      entrypoints: { blocks: 'blocks/blocks.json', generator: 'blocks/zarn-generator.json', toolbox: 'blocks/toolbox.json' },
      blocks: draft.blocks.map((block) => metadata_entry(draft, block)),
    }),
    'blocks/blocks.json': pretty(draft.blocks.map((block) => block.definition)),
    'blocks/zarn-generator.json': pretty({ schema: 'zarn-generator', version: 1, rules: draft.blocks.map((block) => block.generator) }),
    'blocks/toolbox.json': pretty({ kind: 'category', name: draft.name, colour: k_library_colour, contents: types.map((type) => ({ kind: 'block', type })) }),
    'README.md': `# ${draft.name}\n\n${draft.description}\n\n${draft.readme || '用法请查看各积木提示与代码。'}\n\n版本：${draft.version}。AI 辅助生成，需人工审阅。仅对当前板卡配置试编译，不代表真机通过。\n`,
    LICENSE: draft.origin?.license ?? 'LicenseRef-User-Review\n\n本库由 AI 辅助生成，不授予任何再分发权利；发布前请选择许可证。\n',
    [k_compile_check_path]: source,
    ...draft.files,
  };
  if (has_sources) {
    files['library.properties'] = [
      `name=${draft.id}`,
      `version=${draft.version}`,
      'author=Zarn AI assisted',
      'maintainer=Zarn user',
      'sentence=AI assisted block library',
      'paragraph=Review README before use',
      'category=Other',
      `architectures=${architectures.join(',')}`,
      '',
    ].join('\n');
  }
  return { files, source, types };
}
