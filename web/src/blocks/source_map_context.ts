// Mapped blocks for display: what the issue views and block debugging show
// for a line of the generated sketch.

import type { Block, Workspace } from 'blockly/core';

import { sha256_hex } from '../core/hash/sha256';
import { translator } from '../i18n/i18n';
import { resolve_diagnostic_file, resolve_location } from '../core/source_map/source_map';
import type { SketchAlias, SourceMap } from '../core/source_map/source_map';
import type { IssueBlockContext } from '../core/compile_doctor/compile_issues';
import type { BlockPresentation } from '../core/build_run/compile_context';

export type UiLanguage = 'zh-CN' | 'en-US';

const k_sections = new Set(['setup', 'loop', 'definition', 'expression']);
const k_max_chain_steps = 10000;

/** English when the page or the stored UI locale says so, else Chinese. */
export function presentationLanguage(): UiLanguage {
  const page = globalThis as { document?: { documentElement?: { lang?: string } }; localStorage?: { getItem(key: string): string | null } };
  const documentLanguage = page.document?.documentElement?.lang ?? '';
  let stored = '';
  try {
    stored = page.localStorage?.getItem('zarn.i18n.uiLocale') ?? '';
  } catch {
    stored = '';
  }
  return documentLanguage.toLowerCase().startsWith('en') || stored.toLowerCase().startsWith('en') ? 'en-US' : 'zh-CN';
}

function sectionCaption(section: string, language: UiLanguage): string {
  return translator(language)(k_sections.has(section) ? `editor:sourceMapContext.sections.${section}` : 'editor:sourceMapContext.unknownSection');
}

function blockText(block: Block, maxLength: number): string {
  return block.toString(maxLength).replace(/\s+/g, ' ').trim();
}

/** Position of a statement block in its chain, from 1; null when the chain loops back on itself. */
function chainPosition(block: Block): number | null {
  let position = 1;
  let current = block;
  const seen = new Set<Block>([block]);
  for (let steps = 0; steps < k_max_chain_steps; steps += 1) {
    const previous = current.previousConnection?.targetBlock();
    if (!previous || previous.nextConnection?.targetBlock() !== current) return position;
    if (seen.has(previous)) return null;
    seen.add(previous);
    current = previous;
    position += 1;
  }
  return null;
}

function flowPosition(block: Block, caption: string, language: UiLanguage): string {
  if (!block.previousConnection && !block.nextConnection) return caption;
  const n = chainPosition(block);
  if (n === null) return caption;
  const parent = block.getSurroundParent();
  const parentText = parent ? blockText(parent, 36) : '';
  const t = translator(language);
  if (parentText !== '') return t('editor:sourceMapContext.itemInside', { caption, parent: parentText, n });
  return t('editor:sourceMapContext.blockInChain', { caption, n });
}

/** One presentation per (block, type, section) of the exact and high mappings whose block still exists. */
export function blockPresentations(workspace: Workspace, map: SourceMap, language: UiLanguage = presentationLanguage()): BlockPresentation[] {
  const presentations = new Map<string, BlockPresentation>();
  for (const mapping of map.mappings) {
    if (mapping.confidence !== 'exact' && mapping.confidence !== 'high') continue;
    const key = JSON.stringify([mapping.blockId, mapping.blockType, mapping.section]);
    if (presentations.has(key)) continue;
    const block = workspace.getBlockById(mapping.blockId);
    if (!block) continue;
    const label = blockText(block, 72) || block.type || translator(language)('editor:sourceMapContext.unnamedBlock');
    const caption = sectionCaption(mapping.section, language);
    presentations.set(key, {
      blockId: mapping.blockId,
      blockType: mapping.blockType,
      label,
      section: mapping.section,
      flowPosition: flowPosition(block, caption, language),
    });
  }
  return [...presentations.values()];
}

/** The block a compile issue points at, as the issue views show it. */
export type BlockContext = IssueBlockContext;

/** The members of a compile issue this step reads and writes. */
export interface MappableIssue {
  sourceLine?: number | null;
  sourceFile?: string;
  rawDiagnostic?: string;
  evidence?: string;
  blockContext?: BlockContext;
}

const k_diagnostic_file = /^\s*(.+?\.ino(?:\.cpp)?):(\d+)(?::\d+)?:\s*(?:fatal error|error|warning):/i;

function issueFile(issue: MappableIssue): string | null {
  if (issue.sourceFile && /\.ino(?:\.cpp)?$/i.test(issue.sourceFile)) return issue.sourceFile;
  for (const text of [issue.rawDiagnostic, issue.evidence]) {
    const match = text ? k_diagnostic_file.exec(text) : null;
    if (match) return match[1];
  }
  return null;
}

export interface AttachRequest {
  map: SourceMap;
  compileCode: string;
  currentCode: string;
  runId: string;
  alias: SketchAlias | null;
  presentations: readonly BlockPresentation[];
  language?: UiLanguage;
}

/** The issues, each with the block context of its line where the line maps to a presented block. */
export function attachBlockContext<T extends MappableIssue>(issues: readonly T[], request: AttachRequest): T[] {
  if (sha256_hex(request.currentCode) !== request.map.codeSha256.toLowerCase()) return [...issues];
  const language = request.language ?? presentationLanguage();
  return issues.map((issue) => {
    const line = issue.sourceLine;
    if (typeof line !== 'number') return issue;
    const file = issueFile(issue);
    const mapFile = file === null ? null : resolve_diagnostic_file(request.alias, request.map, request.runId, file);
    if (mapFile === null) return issue;
    const mapping = resolve_location(request.map, { file: mapFile, line, code: request.compileCode, acceptedConfidences: ['exact', 'high'] });
    const presentation = mapping
      ? request.presentations.find((p) => p.blockId === mapping.blockId && p.blockType === mapping.blockType && p.section === mapping.section)
      : undefined;
    if (!mapping || !presentation) return issue;
    const suffix = translator(language)('editor:sourceMapContext.sourceLine', { line });
    return {
      ...issue,
      blockContext: {
        blockId: mapping.blockId,
        blockType: mapping.blockType,
        label: presentation.label,
        section: mapping.section,
        sourceLine: line,
        confidence: mapping.confidence,
        flowLocation: presentation.flowPosition + suffix,
      },
    };
  });
}
