import * as Blockly from 'blockly/core';

import { k_builtin_library, type AgentCatalogEntry } from '../../core/ai/agent/catalogue_tools';
import { page_within, tool_offset } from '../../core/ai/agent/task_loop';
import { sha256_hex } from '../../core/hash/sha256';
import { serialise_workspace } from './staging';

/**
 * The project map the agent starts a large task with: an overview of the workspace's roots and counts,
 * then sections of variables, functions, libraries, hardware and blocks in small filtered pages.
 */

const k_sections = ['variables', 'functions', 'libraries', 'hardware', 'blocks'] as const;
const k_rows_per_page = 16;
const k_max_page_chars = 18_000;
const k_max_query_chars = 160;
const k_bad_query = '工程地图查询参数无效';

class ProjectMapError extends Error {}

function fail(message: string): never {
  throw new ProjectMapError(message);
}

const label_of = (block: Blockly.Block, chars: number) => Array.from(block.toString()).slice(0, chars).join('');

function variable_ids(block: Blockly.Block): string[] {
  return block.inputList.flatMap((input) => input.fieldRow.filter((field) => field instanceof Blockly.FieldVariable).map((field) => (field as Blockly.FieldVariable).getVariable()?.getId() ?? ''));
}

function rows_of(section: (typeof k_sections)[number], workspace: Blockly.Workspace, catalogue: readonly AgentCatalogEntry[]): unknown[] {
  const blocks = workspace.getAllBlocks(true);
  const entry = new Map(catalogue.map((item) => [item.type, item]));
  const library = (type: string) => entry.get(type)?.library_id ?? k_builtin_library;
  const types = [...new Set(blocks.map((block) => block.type))];
  switch (section) {
    case 'variables':
      return workspace
        .getVariableMap()
        .getAllVariables()
        .map((variable) => ({ name: variable.getName(), type: variable.getType(), references: blocks.filter((block) => variable_ids(block).includes(variable.getId())).map((block) => block.id) }));
    case 'functions':
      return blocks.filter((block) => block.type === 'procedures_defnoreturn' || block.type === 'procedures_defreturn').map((block) => ({ id: block.id, type: block.type, definition: label_of(block, 160) }));
    case 'libraries': {
      const ids = [...new Set(types.map(library))].sort();
      return ids.map((libraryId) => {
        const used = types.filter((type) => library(type) === libraryId);
        return {
          libraryId,
          types: used,
          blocks: blocks.filter((block) => library(block.type) === libraryId).length,
          dependencies: [...new Set(used.flatMap((type) => (entry.get(type)?.dependencies ?? []).map((dependency) => dependency.id)))],
        };
      });
    }
    case 'hardware':
      return types.map((type) => {
        const resources = entry.get(type)?.hardware?.resources;
        return {
          type,
          blocks: blocks.filter((block) => block.type === type).length,
          libraryId: library(type),
          resources: resources ?? [],
          status: resources !== undefined ? 'author-declared' : 'undeclared',
        };
      });
    case 'blocks':
      return blocks.map((block) => ({ id: block.id, type: block.type, label: label_of(block, 160), rootId: block.getRootBlock().id }));
  }
}

export function read_project_map(workspace: Blockly.Workspace, fqbn: string, catalogue: readonly AgentCatalogEntry[], args: Record<string, unknown>) {
  const section = args.section ?? 'overview';
  const query = args.query ?? '';
  if (typeof query !== 'string' || Array.from(query).length > k_max_query_chars || (section !== 'overview' && !k_sections.includes(section as never))) fail(k_bad_query);
  const offset = tool_offset(args);
  if (section === 'overview') {
    const blocks = workspace.getAllBlocks(false);
    const used = new Set(blocks.map((block) => block.type));
    const libraries = new Set(catalogue.filter((entry) => used.has(entry.type) && entry.library_id !== undefined).map((entry) => entry.library_id));
    return {
      workspaceSha256: sha256_hex(serialise_workspace(workspace)),
      target: fqbn,
      blocks: blocks.length,
      types: used.size,
      variables: workspace.getVariableMap().getAllVariables().length,
      functions: rows_of('functions', workspace, catalogue).length,
      libraries: libraries.size,
      roots: workspace.getTopBlocks(true).map((block) => ({ id: block.id, type: block.type, label: label_of(block, 100), blocks: block.getDescendants(false).length })),
      note: '各部分用section分页查看；积木id以read_workspace为准。',
      sections: k_sections,
    };
  }
  const wanted = query.toLowerCase();
  const rows = rows_of(section as (typeof k_sections)[number], workspace, catalogue).filter((row) => JSON.stringify(row).toLowerCase().includes(wanted));
  const { page, nextOffset } = page_within(rows, offset, k_rows_per_page, k_max_page_chars, '单项信息过大，请通过积木文档工具分页查看');
  return { section, total: rows.length, offset, nextOffset, rows: page };
}
