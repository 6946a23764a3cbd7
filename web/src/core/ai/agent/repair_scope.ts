// The fixed repair scope: when the first proposal of a task that compiles only changes fields of
// existing blocks, every later proposal may change only those fields. A repair cannot drift into new
// blocks or connections that merely satisfy the test.
import { sha256_hex } from '../../hash/sha256';

export interface RepairScope {
  version: 1;
  mode: 'fields';
  workspaceSha256: string;
  fields: { blockId: string; field: string }[];
}

interface ScopedEdit {
  action: string;
  blockId?: string;
  field?: string;
}

export const k_scope_fixed =
  '修复范围已固定：首次送验只修改既有字段，本任务只能修正这些字段；不能新增变量、积木、改连接或改其他字段来迎合测试。原工程未改。若固定测试有误或需求需要扩展，请report_blocker说明冲突，由用户新发需求；不能重置或降低验收。';
export const k_scope_no_graph = '修复范围已固定为既有字段，不能新增或重建积木图；需要扩展时report_blocker说明冲突。';
const k_max_scope_fields = 80;

class ScopeError extends Error {}

function fail(message: string): never {
  throw new ScopeError(message);
}

/** The scope a first compile fixes, or null when its plan does more than set fields. */
export function scope_of_plan(before: string, edits: readonly ScopedEdit[], variables: readonly unknown[]): RepairScope | null {
  if (edits.length === 0 || variables.length > 0 || edits.some((edit) => edit.action !== 'set_field')) return null;
  const fields = new Map(edits.map((edit) => [JSON.stringify([edit.blockId, edit.field]), { blockId: String(edit.blockId), field: String(edit.field) }]));
  if (fields.size > k_max_scope_fields) return null;
  return { version: 1, mode: 'fields', workspaceSha256: sha256_hex(before), fields: [...fields.values()] };
}

// The serialised workspace with the scope's fields taken out and all keys sorted.
function outside_scope(serialised: string, scope: RepairScope): string {
  const state = JSON.parse(serialised) as unknown;
  const wanted = new Map<string, Set<string>>();
  for (const { blockId, field } of scope.fields) wanted.set(blockId, (wanted.get(blockId) ?? new Set()).add(field));
  const found = new Set<string>();
  const visit = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(visit);
    if (value === null || typeof value !== 'object') return value;
    const record = { ...(value as Record<string, unknown>) };
    const fields = typeof record.id === 'string' ? wanted.get(record.id) : undefined;
    if (fields && typeof record.type === 'string') {
      found.add(record.id as string);
      const own = { ...((record.fields as Record<string, unknown> | undefined) ?? {}) };
      for (const field of fields) {
        if (!(field in own)) fail('修复范围中的字段不存在');
        delete own[field];
      }
      record.fields = own;
    }
    return Object.fromEntries(
      Object.keys(record)
        .sort()
        .map((key) => [key, visit(record[key])]),
    );
  };
  const text = JSON.stringify(visit(state));
  if (found.size !== wanted.size) fail('修复范围中的积木不存在');
  return text;
}

/** A later plan under a fixed scope: only its fields, and nothing else of the workspace changed. */
export function check_within_scope(scope: RepairScope, edits: readonly ScopedEdit[], variables: readonly unknown[], before: string, after: string): void {
  if (scope.version !== 1 || scope.mode !== 'fields' || scope.fields.length < 1 || scope.fields.length > k_max_scope_fields) fail('已保存的修复范围无效');
  if (scope.workspaceSha256 !== sha256_hex(before)) fail('修复范围与原工程身份不一致');
  const allowed = new Set(scope.fields.map(({ blockId, field }) => JSON.stringify([blockId, field])));
  if (variables.length > 0 || edits.some((edit) => edit.action !== 'set_field' || !allowed.has(JSON.stringify([edit.blockId, edit.field])))) fail(k_scope_fixed);
  if (outside_scope(before, scope) !== outside_scope(after, scope)) {
    fail('字段修改引起范围外的结构或状态变化，未送验；请检查积木字段联动，不能把额外变化当作仅改字段。');
  }
}
