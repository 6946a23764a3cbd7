// The request of `export_diagnostic_bundle`: the content level, the privacy switches, the context and
// the fixed list of items, each with its content where the application has it.

import type { AcceptanceInput, AcceptanceReport } from './acceptance_report';
import { board_capabilities } from './acceptance_report';

export type ContentLevel = 'full_project' | 'generated_source_only' | 'no_source';

export interface DiagnosticPrivacy {
  redactWifi: boolean;
  redactUsername: boolean;
  redactPaths: boolean;
  redactSerialContent: boolean;
}

export const k_default_privacy: DiagnosticPrivacy = { redactWifi: true, redactUsername: true, redactPaths: true, redactSerialContent: true };

export interface DiagnosticItem {
  id: string;
  role: string;
  archivePath: string;
  required: boolean;
  content?: string;
}

export interface DiagnosticContext {
  boardName: string | null;
  boardId: string | null;
  corePackage: string | null;
  coreVersion: string | null;
  fqbn: string | null;
  flashUsedBytes: number | null;
  flashTotalBytes: number | null;
  flashConfiguration: string | null;
  coreMissing: boolean;
  failureStage: string | null;
}

export interface DiagnosticRequest {
  outputPath: string;
  contentLevel: ContentLevel;
  privacy: DiagnosticPrivacy;
  context: DiagnosticContext;
  items: DiagnosticItem[];
}

/** What the application gathered for one export; a missing member leaves its item without content. */
export interface DiagnosticExportData
  extends Pick<
    AcceptanceInput,
    'boardName' | 'boardId' | 'boardPackageId' | 'fqbn' | 'coreId' | 'coreVersion' | 'workspaceJson' | 'generatedCode' | 'buildLog' | 'boardPackage'
  > {
  capturedAt: string;
  projectPath: string;
  options: Record<string, string>;
  compileProfile: string | null;
  report: AcceptanceReport;
  compileDoctorReport: unknown;
  compileResourceReport: unknown;
  compileFailed: boolean;
  compileIssueCount: number;
  lastWorking: { uploadManifest: unknown; zarnLock: string; changeSummary: unknown } | null;
  qualityReports: { id: string; name: string; report: unknown }[];
  sourceMap: string | null;
  selectedPort: string | null;
}

function json_text(value: unknown): string {
  return `${JSON.stringify(value, null, 2)}\n`;
}

function item(id: string, role: string, archivePath: string, required: boolean, content: string | undefined): DiagnosticItem {
  return content === undefined ? { id, role, archivePath, required } : { id, role, archivePath, required, content };
}

function parsed_workspace(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function board_record(data: DiagnosticExportData): unknown {
  const board = data.boardPackage;
  if (!board) return { id: data.boardPackageId };
  return {
    id: board.id,
    name: board.name ?? null,
    vendor: board.vendor ?? null,
    version: board.version ?? null,
    fqbn: board.fqbn ?? null,
    passport: board.passport ?? null,
    coreStatus: board.core_status ?? null,
    qualityReport: board.quality_report ?? null,
  };
}

export function diagnostic_context(data: DiagnosticExportData): DiagnosticContext {
  const options = Object.entries(data.options).map(([key, value]) => `${key}=${value}`);
  return {
    boardName: data.boardName,
    boardId: data.boardPackageId || null,
    corePackage: data.coreId || null,
    coreVersion: data.coreVersion,
    fqbn: data.fqbn || null,
    // The report leaves both null while a capacity is unknown; the bundle says the same.
    flashUsedBytes: data.report.build.flashUsedBytes,
    flashTotalBytes: data.report.build.flashTotalBytes,
    flashConfiguration: options.length > 0 ? options.join(',') : null,
    coreMissing: data.coreVersion === null,
    failureStage: data.compileFailed ? '编译' : data.compileIssueCount > 0 ? '编译或上传诊断' : null,
  };
}

/** The items in their fixed order; three of them only for boards that keep a last working version. */
export function diagnostic_items(data: DiagnosticExportData): DiagnosticItem[] {
  const lastWorking = board_capabilities(data.fqbn).lastWorking;
  const state = data.report.build.state;
  const support = {
    schemaVersion: 1,
    capturedAt: data.capturedAt,
    application: 'Zarn Desktop',
    savedConfiguration: data.report.target.savedConfiguration,
    projectPath: data.projectPath,
    board: data.boardId,
    boardPackageId: data.boardPackageId,
    fqbn: data.fqbn,
    core: { id: data.coreId, version: data.coreVersion },
    boardOptions: data.options,
    compileProfile: data.compileProfile,
    buildSignature: null,
    toolchainKey: null,
  };
  const buildManifest = {
    acceptanceReport: data.report,
    ...(state === 'passed' || state === 'failed' ? { compileDoctorReport: data.compileDoctorReport } : {}),
    ...(data.report.build.flashUsedBytes !== null || data.report.build.ramUsedBytes !== null ? { compileResourceReport: data.compileResourceReport } : {}),
  };
  const uploads = /上传|upload/i.test(data.buildLog);
  const version = data.lastWorking;
  return [
    item('support', 'environment', 'support.json', true, json_text(support)),
    item('board-report', 'board_manifest', 'board-report.json', true, json_text({ capturedAt: data.capturedAt, board: board_record(data), requestedFqbn: data.fqbn, options: data.options })),
    item('build-manifest', 'artifact_manifest', 'build-manifest.json', false, json_text(buildManifest)),
    ...(lastWorking
      ? [
          item('upload-manifest', 'artifact_manifest', 'upload-manifest.json', false, version ? json_text(version.uploadManifest) : undefined),
          item('zarn-lock', 'environment', 'zarn.lock', false, version?.zarnLock),
        ]
      : []),
    item('compile-log', 'compile_log', 'compile.log', false, data.buildLog === '' ? undefined : data.buildLog),
    item('upload-log', 'upload_log', 'upload.log', false, uploads ? data.buildLog : undefined),
    item('package-quality-reports', 'environment', 'package-quality-reports/index.json', false, data.qualityReports.length > 0 ? json_text(data.qualityReports) : undefined),
    ...(lastWorking
      ? [item('project-change-summary', 'other', 'project-change-summary.json', false, version && version.changeSummary !== null ? json_text(version.changeSummary) : undefined)]
      : []),
    item('serial-device', 'board_manifest', 'serial-device.json', false, json_text({ capturedAt: data.capturedAt, selectedPort: data.selectedPort, baudRate: null, monitorPort: null, monitorBaudRate: null })),
    item('serial-log', 'serial_log', 'serial.log', false, undefined),
    item(
      'project',
      'project',
      'project',
      false,
      json_text({
        buildTarget: data.report.target.savedConfiguration,
        schemaVersion: 1,
        path: data.projectPath,
        board: data.boardId,
        boardPackageId: data.boardPackageId,
        options: data.options,
        workspace: parsed_workspace(data.workspaceJson),
        generatedCode: data.generatedCode,
      }),
    ),
    item('generated-source', 'generated_source', 'generated-source/main.ino', false, data.generatedCode),
    item('compile-source-map', 'source_map', 'zarn-sourcemap.json', false, data.sourceMap ?? undefined),
  ];
}

export function diagnostic_request(outputPath: string, contentLevel: ContentLevel, privacy: DiagnosticPrivacy, data: DiagnosticExportData): DiagnosticRequest {
  return { outputPath, contentLevel, privacy, context: diagnostic_context(data), items: diagnostic_items(data) };
}
