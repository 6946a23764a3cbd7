// The board profile the agent reads with get_board_capabilities: the target it compiles for, whether
// compiling and simulating are possible, and the board's declared pins in filtered pages. Resources,
// routes and evidence are reported as undeclared until the board's resource graph reaches the panel.
// Also the latest compile's diagnostics, which belong to the board's last build.
import { is_simulable_board } from '../behavior/simulation';
import type { CompileIssue } from '../../compile_doctor/compile_issues';
import { page_within, tool_definition, tool_offset, type AgentTool } from './task_loop';
import { board_options_text, board_platform, text_of_board, type BoardText } from '../../board_text/board_text';

export interface BoardTarget {
  board: BoardText | null;
  boardPackageId: string;
  coreVersion: string;
  optionsComplete: boolean;
}

const k_sections = ['pins', 'resources', 'routes', 'evidence'] as const;
const k_rows_per_page = 16;
const k_max_page_chars = 12_000;
const k_bad_query = '板卡能力查询参数无效';
const k_not_ready = '当前 Core 或完整板卡参数尚未就绪';

class BoardToolError extends Error {}

function fail(message: string): never {
  throw new BoardToolError(message);
}

/** The board profile of the target; `pins` are the board's pin choices as [label, value]. */
export function board_profile(target: BoardTarget, pins: readonly (readonly [string, string])[], blocked: string | null) {
  const parsed = target.board;
  const ready = target.optionsComplete && target.coreVersion !== '';
  return {
    target: {
      fqbn: text_of_board(parsed),
      board: parsed?.board ?? '',
      boardPackageId: target.boardPackageId,
      coreId: parsed ? board_platform(parsed) : '',
      architecture: parsed?.architecture ?? '',
      coreVersion: target.coreVersion,
      options: parsed ? board_options_text(parsed) : '',
      ready,
      valid: parsed !== null,
    },
    name: parsed?.board ?? '',
    packageVersion: target.coreVersion,
    programming: { available: true, catalog: 'current-board-loaded-blocks' },
    compilation: { available: true, ready: ready && blocked === null, reason: blocked ?? (ready ? null : k_not_ready), route: 'current-fqbn-core-and-options', acceleration: null },
    declarations: { pins: pins.length, pinSource: pins.length > 0 ? 'board-pin-list' : 'undeclared', resources: 0, coverage: 'pins-only' },
    simulation: { available: is_simulable_board(parsed), separateFromCompilation: true },
    instruction: '引脚、ADC、PWM与总线以这里声明的为准；未声明的资源不要假设Uno或ESP32默认值。',
    sections: k_sections,
  };
}

export function board_capabilities(profile: ReturnType<typeof board_profile>, pins: readonly (readonly [string, string])[], args: Record<string, unknown>) {
  const section = args.section ?? 'overview';
  const query = args.query ?? '';
  if (typeof query !== 'string' || Array.from(query).length > 160 || (section !== 'overview' && !k_sections.includes(section as never))) fail(k_bad_query);
  const offset = tool_offset(args);
  if (section === 'overview') return profile;
  const rows = section === 'pins' ? pins.map(([label, value]) => ({ label, value })) : [];
  const wanted = query.toLowerCase();
  const matching = rows.filter((row) => JSON.stringify(row).toLowerCase().includes(wanted));
  const { page, nextOffset } = page_within(matching, offset, k_rows_per_page, k_max_page_chars, '单条板卡声明过大，无法完整返回；请查阅板卡原始资料');
  return {
    section,
    status: rows.length > 0 ? 'declared' : 'undeclared',
    evidenceLevel: rows.length > 0 ? 'board-pin-list' : 'none',
    total: matching.length,
    offset,
    nextOffset,
    records: page,
  };
}

/** The board tool over the target and pins as they are when it is called. */
export function board_tools(target: () => BoardTarget, pins: () => readonly (readonly [string, string])[], blocked: () => string | null): AgentTool[] {
  return [
    {
      definition: tool_definition('get_board_capabilities', '当前板卡资料：overview给出目标、编译与模拟能力；pins、resources、routes、evidence分页（每页16项），query筛选。', {
        section: { type: 'string', enum: ['overview', ...k_sections] },
        query: { type: 'string', maxLength: 160 },
        offset: { type: 'integer', minimum: 0 },
      }),
      run: (args) => board_capabilities(board_profile(target(), pins(), blocked()), pins(), args),
      cached: true,
    },
  ];
}

const k_max_issues = 12;
const k_max_issue_chars = 1_200;
export const k_diagnostics_scope = '上次编译结果，不代表当前修改已通过';

/** The latest compile's issues as the agent reads them. */
export function latest_diagnostics(issues: readonly CompileIssue[]) {
  return {
    scope: k_diagnostics_scope,
    total: issues.length,
    issues: issues.slice(0, k_max_issues).map((issue) => ({
      title: issue.title,
      diagnostic: Array.from(issue.rawDiagnostic).slice(0, k_max_issue_chars).join(''),
      file: issue.sourceFile,
      line: issue.sourceLine,
      ...(issue.blockContext ? { blockId: issue.blockContext.blockId } : {}),
    })),
  };
}

export function diagnostics_tool(issues: () => readonly CompileIssue[]): AgentTool {
  return {
    definition: tool_definition('read_diagnostics', '读取上次编译的诊断（最多12条）；这不代表当前修改已通过。', {}),
    run: () => latest_diagnostics(issues()),
    cached: true,
  };
}
