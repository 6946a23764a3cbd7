// Compile issues as marks in the source editor of the file they point into.

import type { Diagnostic } from '../source_mode/diagnostics';
import type { CompileIssue } from './compile_issues';

function comparable(path: string): string {
  return path.trim().replace(/\\/g, '/').replace(/\/+/g, '/').replace(/\.ino\.cpp$/i, '.ino');
}

const k_main_sketch = 'sketch.ino';

/** A sketch's main file carries its folder's name; the build gives the compiled sketch a name of its own. */
function is_main_sketch(path: string): boolean {
  const parts = path.split('/');
  const name = parts[parts.length - 1];
  return parts.length >= 2 && /\.ino$/i.test(name) && parts[parts.length - 2] === name.slice(0, -'.ino'.length);
}

/** Whether the compiler's path names the edited file (a sketch folder's file, or the same path). */
function names_file(issuePath: string, fileName: string): boolean {
  const issue = comparable(issuePath);
  const file = comparable(fileName).replace(/^\.\//, '');
  if (file === '') return false;
  if (issue === file || issue.endsWith(`/${file}`)) return true;
  return file === k_main_sketch && is_main_sketch(issue);
}

/** The issues that point at a line of `fileName`, as editor diagnostics. */
export function issue_diagnostics(issues: readonly CompileIssue[], fileName: string): Diagnostic[] {
  const marks: Diagnostic[] = [];
  for (const issue of issues) {
    if (issue.severity !== 'error' || typeof issue.sourceLine !== 'number' || !names_file(issue.sourceFile, fileName)) continue;
    marks.push({
      line: issue.sourceLine,
      column: issue.sourceColumn ?? 1,
      severity: 'error',
      message: issue.rawDiagnostic ? `${issue.title}\n${issue.rawDiagnostic}` : issue.title,
    });
  }
  return marks;
}
