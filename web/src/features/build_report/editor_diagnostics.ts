// The compile issues of the last build as lint marks of an open source editor.
import { useMemo } from 'react';
import { issue_diagnostics } from '../../core/compile_doctor/issue_diagnostics';
import type { Diagnostic } from '../../core/source_mode/diagnostics';
import { useBuildReports } from './build_reports';

/** Editors key their documents "name" or "project path:name"; the file is the part after the last colon. */
function file_of_document(documentKey: string): string {
  return documentKey.slice(documentKey.lastIndexOf(':') + 1);
}

export function useCompileIssueDiagnostics(documentKey: string): Diagnostic[] {
  const { issues } = useBuildReports();
  return useMemo(() => issue_diagnostics(issues, file_of_document(documentKey)), [issues, documentKey]);
}
