// The pure modules stay free of React, the DOM and the bridge, so they run in plain Node.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const core = join(__dirname, '../../src/core');
const k_forbidden = [/^react(-dom)?(\/|$)/, /^react-i18next$/, /(^|\/)bridge(\/|$)/, /(^|\/)components(\/|$)/, /(^|\/)features(\/|$)/];

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe('web/src/core', () => {
  it('imports no React, DOM, bridge or screen modules', () => {
    const offences: string[] = [];
    for (const file of sources(core)) {
      if (file.endsWith('.tsx')) offences.push(`${relative(core, file)}: a JSX file`);
      for (const match of readFileSync(file, 'utf8').matchAll(/(?:from|import)\s*\(?\s*['"]([^'"]+)['"]/g)) {
        if (k_forbidden.some((pattern) => pattern.test(match[1]))) offences.push(`${relative(core, file)}: ${match[1]}`);
      }
    }
    expect(offences).toEqual([]);
  });
});
