// Lays out a sketch by its brace structure alone, so the indentation the
// families write does not matter.

import { holds_only_markers } from './markers';

const k_indent = '  ';

function structuralCopy(line: string): string {
  return line
    .replace(/\\./g, '')
    .replace(/"[^"]*"/g, '')
    .replace(/'[^']*'/g, '')
    .replace(/\/\/.*$/, '')
    .replace(/\/\*.*?\*\//g, '');
}

function count(text: string, ch: string): number {
  return text.split(ch).length - 1;
}

/**
 * Re-indents every line by brace depth (two blanks a level); preprocessor
 * lines stay at column 0 and runs of blank lines collapse to one.
 */
export function reindent(text: string): string {
  const out: string[] = [];
  let depth = 0;
  for (const raw of text.split(/\r\n|\n|\r/)) {
    const line = raw.trim();
    if (line === '') {
      if (out.length === 0 || out[out.length - 1] !== '') out.push('');
      continue;
    }
    if (line.startsWith('#')) {
      out.push(line);
      continue;
    }
    const structure = structuralCopy(line);
    const shallower = structure.startsWith('}') || /^(?:private|public|protected):/.test(line);
    if (shallower) depth = Math.max(0, depth - 1);
    // A line of markers alone keeps a blank before them even at the top level: a marker is read only after one.
    out.push((k_indent.repeat(depth) || (holds_only_markers(line) ? ' ' : '')) + line);
    depth = Math.max(0, depth + count(structure, '{') - count(structure, '}') + (shallower ? 1 : 0));
  }
  return out.join('\n');
}
