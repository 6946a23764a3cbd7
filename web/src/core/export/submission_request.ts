// The request of `export_project_submission`: the chosen scope decides which sources go along.

import type { Translate } from '../../i18n/i18n';
import type { AcceptanceReport } from './acceptance_report';
import type { SourceScope } from './export_answers';
import type { SubmissionMaterial } from './export_sources';

export interface SubmissionChoice {
  scope: SourceScope;
  acknowledged: boolean;
  lock: boolean;
  evidence: boolean;
}

/** Whether the scope puts source into the package, which needs the user's confirmation first. */
export function scope_has_source(scope: SourceScope): boolean {
  return scope !== 'no_source';
}

/** Refuses a choice the material cannot serve, before a save location is asked for. */
export function check_submission_material(choice: SubmissionChoice, material: SubmissionMaterial, t: Translate): void {
  if (choice.lock && material.zarnLock === null) {
    throw new Error(t('health:submissionRequest.theProjectHasNoZarn'));
  }
}

/** The request for the checked path; a scope with source and no confirmation is refused before sending. */
export function submission_request(outputPath: string, choice: SubmissionChoice, report: AcceptanceReport, material: SubmissionMaterial, t: Translate): Record<string, unknown> {
  if (scope_has_source(choice.scope) && !choice.acknowledged) {
    throw new Error(t('health:submissionRequest.beforeSourceIsIncludedThe'));
  }
  const editable = choice.scope === 'editable_project' || choice.scope === 'editable_and_generated';
  const generated = choice.scope === 'generated_source' || choice.scope === 'editable_and_generated';
  return {
    outputPath,
    sourceScope: choice.scope,
    sourceDisclosureAcknowledged: scope_has_source(choice.scope),
    report,
    ...(editable ? { workspaceJson: material.workspaceJson } : {}),
    ...(generated ? { generatedSource: material.generatedSource } : {}),
    ...(choice.lock && material.zarnLock !== null ? { zarnLock: material.zarnLock } : {}),
    includeBuildEvidence: choice.evidence,
  };
}
