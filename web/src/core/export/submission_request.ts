// The request of `export_project_submission`: the chosen scope decides which sources go along.

import type { TextPick } from '../locale/locale';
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
export function check_submission_material(choice: SubmissionChoice, material: SubmissionMaterial, pick: TextPick): void {
  if (choice.lock && material.zarnLock === null) {
    throw new Error(pick('当前工程没有与本次代码、完整 FQBN 和 Core 匹配的 zarn.lock', 'The project has no zarn.lock that matches this code, the full FQBN and the Core'));
  }
}

/** The request for the checked path; a scope with source and no confirmation is refused before sending. */
export function submission_request(outputPath: string, choice: SubmissionChoice, report: AcceptanceReport, material: SubmissionMaterial, pick: TextPick): Record<string, unknown> {
  if (scope_has_source(choice.scope) && !choice.acknowledged) {
    throw new Error(pick('包含源码前必须明确确认敏感信息风险', 'Before source is included, the risk of sensitive details must be confirmed'));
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
