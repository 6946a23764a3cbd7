// Compile issues as marks in the source editor of the file they point into.

import type { Diagnostic } from '../source_mode/diagnostics';
import type { CompileIssue } from './compile_issues';

function comparable(path: string): string {
  return path.trim().replace(/\\/g, '/').replace(/\/+/g, '/').replace(/\.ino\.cpp$/i, '.ino');
}

/** Whether the compiler's path names the edited file (a sketch folder's file, or the same path). */
function names_file(issuePath: string, fileName: string): boolean {
  const issue = comparable(issuePath);
  const file = comparable(fileName).replace(/^\.\//, '');
  return file !== '' && (issue === file || issue.endsWith(`/${file}`));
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
