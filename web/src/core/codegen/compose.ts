// Turns the generator's sections into one sketch text: include, macro,
// custom-globals, variable, definition and function parts, then setup() and
// loop(). Every contributed piece is wrapped in a boundary of its block.

import type { BoundaryConfidence, BoundaryPrefix, BoundarySection, Origin } from './markers';
import { begin_marker, end_marker, owns_a_line, wrap_fragment } from './markers';
import { reindent } from './reindent';

/** One entry of a section: its tag, its code and the block that wrote it. */
export interface SectionEntry {
  tag: string;
  code: string;
  origin: Origin | null;
}

/** The sections of one generation, already read as ordered entries. */
export interface SketchSections {
  includes: SectionEntry[];
  definitions: SectionEntry[];
  variables: SectionEntry[];
  macros: SectionEntry[];
  functions: SectionEntry[];
  customGlobals: SectionEntry[];
  setups: SectionEntry[];
  customSetups: SectionEntry[];
  customLoops: SectionEntry[];
}

/** Hands out boundary ids: the prefix, the block `origin` names and how many of that prefix the block has had. */
export type BoundaryIds = (prefix: BoundaryPrefix, origin: Origin) => string;

const k_collator = new Intl.Collator('en');

/** Tag order of map sections: English collation (punctuation, digits, letters; lower case first on ties). */
export function compare_tags(a: string, b: string): number {
  return k_collator.compare(a, b);
}

function collapse(text: string): string {
  return text.replace(/\s+/g, ' ');
}

function lines(text: string): string[] {
  return text.split(/\r\n|\n|\r/);
}

const k_include_line = /^#\s*include\b/i;

function isIncludeLine(line: string): boolean {
  return k_include_line.test(line.trim());
}

function wrapper(ids: BoundaryIds, section: BoundarySection, confidence: BoundaryConfidence, prefix: BoundaryPrefix) {
  return (entry: SectionEntry, code: string = entry.code): string =>
    entry.origin && code.trim() !== ''
      ? wrap_fragment(code, entry.origin, { boundaryId: ids(prefix, entry.origin), section, confidence })
      : code;
}

/** Splits definition entries into their #include lines and the rest. */
function splitDefinitions(definitions: SectionEntry[]): { includes: SectionEntry[]; rest: SectionEntry[] } {
  const includes: SectionEntry[] = [];
  const rest: SectionEntry[] = [];
  for (const entry of definitions) {
    const all = lines(entry.code);
    const includeLines = all.filter(isIncludeLine);
    const other = all.filter((line) => !isIncludeLine(line) && line.trim() !== '');
    if (includeLines.length > 0) includes.push({ ...entry, code: includeLines.join('\n') });
    rest.push({ ...entry, code: other.join('\n').trim() });
  }
  return { includes, rest };
}

function includePart(entries: SectionEntry[], ids: BoundaryIds): string {
  const wrap = wrapper(ids, 'definition', 'high', 'd');
  const seen = new Set<string>();
  const pieces: string[] = [];
  const contribute = (entry: SectionEntry, text: string) => {
    const key = collapse(text);
    if (seen.has(key)) return;
    seen.add(key);
    pieces.push(wrap(entry, text));
  };
  for (const entry of entries) {
    const kept = lines(entry.code)
      .map((line) => line.trim())
      .filter((line) => line !== '');
    if (kept.length === 0) continue;
    if (kept.every(isIncludeLine)) kept.forEach((line) => contribute(entry, line));
    else contribute(entry, kept.join('\n'));
  }
  return pieces.join('\n');
}

/** A part of the sketch's head; a framed one brings the lines that part it from its neighbours. */
interface HeadPart {
  text: string;
  framed: boolean;
}

/**
 * The global definitions. A piece with a line of its own is marked on its lines; one without, such as the
 * definitions block's stack, is marked on the blank lines that part the definitions from their neighbours,
 * which no block writes (the sketch opens with one when nothing comes before them): a block added at
 * either end of the stack then changes only its own lines. Those lines frame one piece only: two framed
 * there would each span the other's code, so with more each is wrapped on its own lines.
 */
function definitionsPart(entries: SectionEntry[], ids: BoundaryIds): HeadPart {
  const wrap = wrapper(ids, 'definition', 'high', 'd');
  const written = entries.filter((entry) => entry.code.trim() !== '');
  const unowned = written.filter((entry) => entry.origin && !owns_a_line(entry.code));
  const framed = unowned.length === 1 ? unowned[0] : null;
  const text = written.map((entry) => (entry === framed ? entry.code : wrap(entry))).join('\n');
  if (!framed?.origin) return { text, framed: false };
  const boundaryId = ids('d', framed.origin);
  const begin = begin_marker({ boundaryId, ...framed.origin, section: 'definition', confidence: 'high' });
  return { text: `${begin}\n${text}\n${end_marker(boundaryId)}`, framed: true };
}

/** The parts one after another, a blank line between two; a framed part's own first and last lines are those. */
function joinParts(parts: HeadPart[]): string {
  return parts.reduce((joined, part, at) => {
    if (at === 0) return part.text;
    return `${joined}${part.framed || parts[at - 1].framed ? '\n' : '\n\n'}${part.text}`;
  }, '');
}

function wrappedPart(entries: SectionEntry[], ids: BoundaryIds, separator: string): string {
  const wrap = wrapper(ids, 'definition', 'high', 'd');
  return entries
    .filter((entry) => entry.code.trim() !== '')
    .map((entry) => wrap(entry))
    .join(separator);
}

// Function definitions and the shared timer callback use globals, so they
// follow every other definition.
function isLateDefinition(tag: string): boolean {
  return tag.startsWith('fn_') || tag === 'aux_mstimer2_callback';
}

const k_serial_begin = /^Serial ?\. ?begin ?\([^;]*\) ?;$/i;
const k_wire_begin = /^Wire ?\. ?begin ?\( ?\) ?;$/i;

function setupBody(entries: SectionEntry[], ids: BoundaryIds): string {
  let serialLine = '';
  let fallbackSerialLine = '';
  let wireSeen = false;
  const kept: { entry: SectionEntry; code: string }[] = [];
  const keptKeys = new Set<string>();
  for (const entry of entries) {
    const remaining: string[] = [];
    for (const line of lines(entry.code).map((l) => l.trim())) {
      if (line === '') continue;
      const collapsed = collapse(line);
      if (k_serial_begin.test(collapsed)) {
        if (entry.tag === 'serial') serialLine = line;
        else fallbackSerialLine = line;
      } else if (k_wire_begin.test(collapsed)) {
        wireSeen = true;
      } else {
        remaining.push(line);
      }
    }
    const code = remaining.join('\n');
    const key = collapse(code);
    if (code === '' || keptKeys.has(key)) continue;
    keptKeys.add(key);
    kept.push({ entry, code });
  }
  const parts: string[] = [];
  const serial = serialLine || fallbackSerialLine;
  if (serial) parts.push(serial);
  if (wireSeen) parts.push('Wire.begin();');
  return framedFunction('void setup() {', parts, kept, wrapper(ids, 'setup', 'high', 's'));
}

function loopBody(entries: SectionEntry[], loopCode: string, ids: BoundaryIds): string {
  const kept = entries.filter((entry) => entry.code.trim() !== '').map((entry) => ({ entry, code: entry.code }));
  const loop = loopCode.trim() === '' ? [] : [loopCode];
  return framedFunction('void loop() {', [], kept, wrapper(ids, 'loop', 'high', 'l'), loop);
}

function functionBlock(signature: string, body: string): string {
  return body === '' ? `${signature}\n}` : `${signature}\n${body}\n}`;
}

/**
 * setup() or loop() with its pieces. A piece with a line of its own is marked on its lines; one without,
 * such as a whole stack of blocks, is marked on the function's first and last lines, which no block writes:
 * a block added at either end of the stack then changes only its own lines, not the line that held the
 * stack's marker.
 */
function framedFunction(
  signature: string,
  head: string[],
  pieces: { entry: SectionEntry; code: string }[],
  wrap: (entry: SectionEntry, code?: string) => string,
  tail: string[] = [],
): string {
  const marked = pieces.map((piece) => ({ ...piece, frames: !owns_a_line(piece.code) }));
  const body = [...head, ...marked.map(({ entry, code, frames }) => (frames ? code : wrap(entry, code))), ...tail];
  const text = functionBlock(signature, body.join('\n').replace(/\s+$/, ''));
  return marked.filter(({ frames }) => frames).reduce((framed, { entry }) => wrap(entry, framed), text);
}

/**
 * The sketch text for the given sections and loop code, re-indented. Boundary
 * ids are drawn from `ids` in the order the pieces are written.
 */
export function compose_sketch(sections: SketchSections, loopCode: string, ids: BoundaryIds): string {
  const split = splitDefinitions(sections.definitions);
  const include = includePart([...sections.includes, ...split.includes], ids);
  const macro = wrappedPart(sections.macros, ids, '\n');
  const customGlobals = definitionsPart(sections.customGlobals, ids);
  const variable = wrappedPart(sections.variables, ids, '\n');
  const ordered = [
    ...split.rest.filter((entry) => !isLateDefinition(entry.tag)),
    ...split.rest.filter((entry) => isLateDefinition(entry.tag)),
  ];
  const definition = wrappedPart(ordered, ids, '\n');
  const functions = wrappedPart(sections.functions, ids, '\n\n');
  const setup = setupBody([...sections.setups, ...sections.customSetups], ids);
  const loop = loopBody(sections.customLoops, loopCode, ids);

  const plain = (text: string): HeadPart => ({ text, framed: false });
  const parts = [plain(include), plain(macro), customGlobals, plain(variable), plain(definition), plain(functions)];
  return reindent(joinParts([...parts.filter((part) => part.text.trim() !== ''), plain(setup), plain(loop)]));
}
