// The agent's library tools: a draft opened by `begin_library` (or by the task itself in the library
// mode), the format guide, staged segments, the draft read back, and the submission that validates it
// and, outside the library mode, installs it so that the task can build with its blocks.
import { TaskError, TaskFinish, tool_definition, tool_offset, type AgentTool } from '../agent/task_loop';
import { draft_summary, new_library_draft, read_library_draft, stage_library_segment, type LibraryDraft } from './library_draft';
import { library_format_guide, library_format_section } from './library_format';
import type { LibraryCandidate } from './library_host';
import { revision_draft, type LibraryBundle } from './library_revision';
import { drop_library_exchanges } from './library_history';
import { agent_record, k_agent_lines } from '../agent/agent_texts';

export interface LibraryToolHost {
  /** A random UUID for a new draft's id. */
  uuid(): string;
  /** Validates the draft (stage and check compile); a failed compile comes back with `validation.ok` false. */
  validate(draft: LibraryDraft): Promise<LibraryCandidate>;
  install(candidate: LibraryCandidate): Promise<void>;
  discard(token: string): Promise<void>;
  /** The content SHA-256 of the loaded library `packageId`, or null when none is loaded. */
  loadedContent(packageId: string): string | null;
  /** The identity of the loaded libraries other than `packageId`. */
  otherLibraries(packageId: string): string;
  readSource(args: { packageId: string; contentSha256: string; path?: string; offset?: number; bundle?: boolean }): Promise<unknown>;
  /** The id and type of every block of the workspace. */
  workspaceBlocks(): { id: string; type: string }[];
  /** A fixed repair scope holds the task to the fields it repairs. */
  restricted(): boolean;
  /** The validation record of each submission, for the feed. */
  record?(candidate: LibraryCandidate, attempt: number): void;
  /** The types whose schema the task has read. */
  checkedTypes(): readonly string[];
  /** The compact schema of `type` as `get_block_schemas` answers it; throws when the type is not available. */
  compactSchema(type: string): unknown;
  /** A schema handed to the model: its type and the blocks of its template count as checked. */
  adoptSchema(schema: unknown): void;
  /** Whether the catalogue lists `type` as a block of the library `packageId`. */
  catalogued(packageId: string, type: string): boolean;
  /** The text as the model gets it. */
  redact(text: string): string;
}

export interface InstalledLibrary {
  packageId: string;
  name: string;
  version: string;
  types: string[];
  contentSha256: string;
}

export interface LibrarySession {
  /** The library task of the library mode, or one opened by `begin_library`. */
  libraryMode: boolean;
  draft: LibraryDraft | null;
  formatRead: boolean;
  attempts: number;
  begun: number;
  installed: InstalledLibrary[];
  /** The libraries whose sources this task read, which it may revise. */
  sourcesRead: Set<string>;
}

export const k_library_budget = { attempts: 3, libraries: 2 };
export const k_format_first = '请先读取get_library_format';
export const k_draft_first = '请先读取库格式并完成草稿';
export const k_attempts_exhausted = k_agent_lines.libraryAttemptsExhausted;
export const k_begin_refused = '制作原因缺失、已有进行中的库草稿或已到补库上限';
export const k_no_loaded_identity = '当前没有已加载的可读库内容身份';
export const k_revision_scope = '字段修复范围已固定，不能改库扩大修改；请说明冲突，由用户新发需求。';
export const k_read_source_first = '先读取原库源码，并完成进行中的库任务';
export const k_revision_refused = '修订原因缺失或已到补库上限';
export const k_identity_lost = '原库内容身份已丢失';
export const k_bundle_identity = '库修订来源身份不一致';
export const k_others_changed = k_agent_lines.libraryOthersChanged;
export const k_no_content_proof = k_agent_lines.libraryNoContentProof;
export const k_library_loaded_step = k_agent_lines.libraryLoadedStep;
export const k_schemas_changed = k_agent_lines.librarySchemasChanged;
export const k_not_catalogued = k_agent_lines.libraryNotCatalogued;
const k_installed_instruction = '新库已安装并加载。schemas是新积木的实际结构，remainingTypes中的类型再用get_block_schemas读取，然后继续原工程任务。';
const k_max_new_schemas_chars = 20_000;
const k_failed_instruction = '试编译未通过：按诊断只替换受影响的积木type或源文件路径后再submit_library。';

export function new_library_session(libraryMode: boolean, uuid: () => string): LibrarySession {
  return { libraryMode, draft: libraryMode ? new_library_draft(uuid()) : null, formatRead: false, attempts: 0, begun: libraryMode ? 1 : 0, installed: [], sourcesRead: new Set() };
}

/** What a compacted history keeps of the task's libraries: those installed and an outline of the open draft. */
export function library_compaction_state(session: LibrarySession) {
  return {
    ...(session.installed.length > 0 ? { installedLibraries: session.installed } : {}),
    ...(session.draft ? { libraryDraft: draft_summary(session.draft) } : {}),
  };
}

/** The remaining library budgets every result reports. */
export function library_budget(session: LibrarySession) {
  return { libraryCompilesRemaining: k_library_budget.attempts - session.attempts, librariesRemaining: k_library_budget.libraries - session.begun };
}

const k_log_tail = 6_000;

const is_installed = (result: unknown) => typeof result === 'object' && result !== null && (result as { installed?: unknown }).installed === true;

function submission_result(candidate: LibraryCandidate, attempt: number) {
  return {
    compiled: candidate.validation.ok,
    installed: false,
    attempt,
    types: candidate.types,
    ...(candidate.validation.ok ? {} : { diagnostics: candidate.validation.log.slice(-k_log_tail), instruction: k_failed_instruction }),
  };
}

// What the checked types look like now, for telling whether loading a library changed any of them.
function checked_identity(host: LibraryToolHost, types: readonly string[]): string {
  return JSON.stringify(
    types.map((type) => {
      try {
        return [type, host.compactSchema(type)];
      } catch {
        return [type, null];
      }
    }),
  );
}

// The new types' schemas while their redacted JSON stays within its share; the rest are left to the model.
function new_schemas(host: LibraryToolHost, types: readonly string[]) {
  const schemas: unknown[] = [];
  let chars = 0;
  for (const [index, type] of types.entries()) {
    const schema = host.compactSchema(type);
    chars += host.redact(JSON.stringify(schema)).length;
    if (chars > k_max_new_schemas_chars) return { schemas, remainingTypes: types.slice(index) };
    host.adoptSchema(schema);
    schemas.push(schema);
  }
  return { schemas, remainingTypes: [] };
}

async function submit(host: LibraryToolHost, session: LibrarySession, step: (text: string) => void): Promise<unknown> {
  const draft = session.draft;
  if (!draft || !session.formatRead) throw new Error(k_draft_first);
  if (session.attempts >= k_library_budget.attempts) throw new TaskError(k_attempts_exhausted);
  const candidate = await host.validate(draft);
  session.attempts += 1;
  host.record?.(candidate, session.attempts);
  if (!candidate.validation.ok) return submission_result(candidate, session.attempts);
  if (session.libraryMode) {
    return new TaskFinish(agent_record('libraryChecked', { nameRaw: candidate.name, versionRaw: candidate.version, number: candidate.types.length }), candidate);
  }
  // A failed install, or one that changed what else is loaded or the blocks the task already read, ends the task.
  const others = host.otherLibraries(candidate.packageId);
  const checked = host.checkedTypes();
  const before = checked_identity(host, checked);
  try {
    await host.install(candidate);
  } catch (error) {
    throw error instanceof TaskError ? error : new TaskError(error instanceof Error ? error.message : String(error));
  }
  // Installed and confirmed: the task keeps it on record whatever the checks below find.
  const library: InstalledLibrary = { packageId: candidate.packageId, name: candidate.name, version: candidate.version, types: candidate.types, contentSha256: candidate.contentSha256 };
  session.installed.push(library);
  await host.discard(candidate.token);
  if (host.otherLibraries(candidate.packageId) !== others) throw new TaskError(k_others_changed);
  if (host.loadedContent(candidate.packageId) !== candidate.contentSha256) throw new TaskError(k_no_content_proof);
  if (checked_identity(host, checked) !== before) throw new TaskError(k_schemas_changed);
  if (!candidate.types.every((type) => host.catalogued(candidate.packageId, type))) throw new TaskError(k_not_catalogued);
  const { schemas, remainingTypes } = new_schemas(host, candidate.types);
  session.draft = null;
  session.formatRead = false;
  session.attempts = 0;
  step(k_library_loaded_step);
  return { installed: true, library, schemas, remainingTypes, instruction: k_installed_instruction };
}

async function begin_revision(host: LibraryToolHost, session: LibrarySession, packageId: string, reason: unknown) {
  if (host.restricted()) throw new Error(k_revision_scope);
  if (!session.sourcesRead.has(packageId) || session.draft) throw new Error(k_read_source_first);
  if (typeof reason !== 'string' || reason.trim() === '' || session.begun >= k_library_budget.libraries) throw new Error(k_revision_refused);
  const contentSha256 = host.loadedContent(packageId);
  if (contentSha256 === null) throw new Error(k_identity_lost);
  const bundle = (await host.readSource({ packageId, contentSha256, bundle: true })) as LibraryBundle;
  if (bundle.packageId !== packageId || bundle.contentSha256 !== contentSha256) throw new Error(k_bundle_identity);
  const { draft, typeMap } = revision_draft(bundle, host.uuid());
  session.begun += 1;
  session.draft = draft;
  session.formatRead = true;
  return {
    revising: packageId,
    version: draft.version,
    typeMap,
    files: Object.keys(draft.files).sort(),
    affectedCurrentBlocks: host.workspaceBlocks().filter((block) => block.type in typeMap),
    otherProjects: '未迁移，原库保持可用',
    instruction: '草稿已含原库全部积木与源码。按修订原因用stage_library修改，然后submit_library；通过后在工程中改用新类型。',
  };
}

/** The library tools offered now: the draft tools while a draft is open, `begin_library` otherwise. */
export function library_tools(host: LibraryToolHost, session: LibrarySession, step: (text: string) => void, offerBegin: boolean): AgentTool[] {
  const offset = { type: 'integer', minimum: 0 };
  const text = { type: 'string' };
  const entries = { type: 'object', additionalProperties: { type: 'string' } };
  const tools: AgentTool[] = [
    {
      definition: tool_definition(
        'read_library_source',
        '只读分页读取已加载库的源码：不带path列出文件（每页40个），带path读取一页（10000字符）。',
        { packageId: text, path: text, offset },
        ['packageId'],
      ),
      cached: true,
      run: async (args) => {
        const packageId = String(args.packageId);
        const contentSha256 = host.loadedContent(packageId);
        if (contentSha256 === null) throw new Error(k_no_loaded_identity);
        const answer = await host.readSource({ packageId, contentSha256, ...(typeof args.path === 'string' ? { path: args.path } : {}), offset: tool_offset(args) });
        session.sourcesRead.add(packageId);
        return answer;
      },
    },
  ];
  if (!session.draft) {
    if (!offerBegin) return tools;
    tools.push({
      definition: tool_definition('begin_library', '现有积木无法实现需求时，开始制作一个最小的可复用声明式积木库；返回库格式说明。', { reason: { type: 'string', minLength: 1, maxLength: 2000 } }, ['reason']),
      run: (args) => {
        if (typeof args.reason !== 'string' || args.reason.trim() === '' || session.begun >= k_library_budget.libraries) throw new Error(k_begin_refused);
        session.begun += 1;
        session.draft = new_library_draft(host.uuid());
        session.formatRead = true;
        return library_format_guide(session.draft.id);
      },
    });
    tools.push({
      definition: tool_definition(
        'begin_library_revision',
        '把本次已读过源码的Zarn AI库复制为新版本草稿（原库保留）；返回新旧积木类型对照。',
        { packageId: text, reason: { type: 'string', minLength: 1, maxLength: 2000 } },
        ['packageId', 'reason'],
      ),
      run: (args) => begin_revision(host, session, String(args.packageId), args.reason),
    });
    return tools;
  }
  const draft = () => session.draft!;
  const rule = {
    type: 'object',
    properties: { type: text, kind: { type: 'string', enum: ['statement', 'expression'] }, template: text, order: { type: 'integer', minimum: 0, maximum: 99 }, includes: entries, declarations: entries, setup: entries },
    required: ['type', 'kind', 'template'],
    additionalProperties: false,
  };
  const block = {
    type: 'object',
    properties: { definition: { type: 'object' }, generator: rule, documentation: { type: 'object' }, sample: { type: 'object' } },
    required: ['definition', 'generator', 'documentation'],
    additionalProperties: false,
  };
  const file = { type: 'object', properties: { path: text, content: { type: ['string', 'null'] } }, required: ['path', 'content'], additionalProperties: false };
  tools.push(
    {
      definition: tool_definition('get_library_format', '读取库格式说明；section读取积木元数据某一章节的结构。', {
        section: { type: 'string', enum: ['hardware', 'dependencies', 'semantics', 'constraints', 'examples', 'errors'] },
      }),
      run: (args) => {
        session.formatRead = true;
        return args.section === undefined ? library_format_guide(draft().id) : library_format_section(args.section);
      },
    },
    {
      definition: tool_definition('stage_library', '把一段积木（每段最多8个）和源文件（每段最多8个）并入库草稿。', {
        name: text,
        description: text,
        version: text,
        readme: text,
        reset: { type: 'boolean' },
        blocks: { type: 'array', maxItems: 8, items: block },
        files: { type: 'array', maxItems: 8, items: file },
      }),
      run: (args) => {
        if (!session.formatRead) throw new Error(k_format_first);
        session.draft = stage_library_segment(draft(), args);
        return { staged: true, installed: false, ...draft_summary(draft()) };
      },
    },
    {
      definition: tool_definition('read_library_draft', '读回库草稿：type读一个积木，path分页读源文件，都不带读摘要。', { type: text, path: text, offset }),
      run: (args) => read_library_draft(draft(), args, tool_offset(args)),
    },
    {
      definition: tool_definition('submit_library', '校验、隔离试编译库草稿（每个库最多3次）。', {}),
      invalidates: true,
      run: () => submit(host, session, step),
      rewriteHistory: (result, history) => (is_installed(result) ? drop_library_exchanges(history) : null),
    },
  );
  return tools;
}

/** The other tools a library task keeps beside its own. */
export const k_library_mode_tools = new Set(['get_board_capabilities', 'set_task_plan', 'list_libraries', 'search_blocks', 'get_block_documentation', 'read_chat_history', 'read_attachment']);

const k_variable_naming = /(?:中文|汉字|chinese).{0,12}(?:变量|variable)|(?:变量|variable).{0,16}(?:中文|汉字|chinese)|(?:重命名|改名|rename).{0,6}(?:变量|variable)|(?:变量|variable).{0,5}(?:改名|重命名)/i;
const k_hardware_words = /驱动|传感器|外设|模块|协议|driver|sensor|peripheral|protocol/i;

/** Whether a task of `kind` for `prompt` may begin a library: not to explain, and not to rename variables. */
export function offers_begin_library(kind: string, prompt: string): boolean {
  if (kind === 'library' || kind === 'explain') return false;
  return !k_variable_naming.test(prompt) || k_hardware_words.test(prompt);
}
