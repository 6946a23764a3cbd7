import { describe, expect, it } from 'vitest';
import type { ResourceTargetIdentity } from './build_evidence';
import type { CompileIssue } from './compile_issues';
import { fixture, memory_storage, uno_build_evidence as evidence, uno_environment } from './fixtures/fixtures';
import { issue_diagnostics } from './issue_diagnostics';
import { k_stale_run_line } from './log_text';
import type { ReportPublisherContext } from './publishers';
import { create_report_publishers } from './publishers';
import { BuildReportStore } from './report_store';
import { parse_board_text } from '../board_text/board_text';

const identity: ResourceTargetIdentity = { projectPath: '/home/u/blink.zarn', requestedFqbn: 'arduino:avr:uno', sessionId: 1, codeFingerprint: 'c', runId: 'run-1' };

/** A run of the project "/home/u/blink.zarn" whose log is `log`, sharing one store and storage across runs. */
function run(shared: { store: BuildReportStore; storage: ReturnType<typeof memory_storage> }, log: string, overrides: Partial<ReportPublisherContext> = {}) {
  const appended: string[] = [];
  const publishers = create_report_publishers({
    buildEvidence: evidence,
    board: parse_board_text(evidence.fqbn),
    compileEnvironment: uno_environment,
    projectPath: '/home/u/blink.zarn',
    requestedFqbn: 'arduino:avr:uno',
    resourceTargetIdentity: identity,
    currentTargetIdentity: () => identity,
    runEvidenceIsCurrent: () => true,
    readLog: () => log,
    appendCompileLog: (text) => appended.push(text),
    store: shared.store,
    storage: shared.storage,
    now: () => new Date('2026-12-17T10:00:00Z'),
    ...overrides,
  });
  return { publishers, appended };
}

describe('report publishers of a build run', () => {
  it('publish a real compile, then compare the next one with it', () => {
    const shared = { store: new BuildReportStore(), storage: memory_storage() };
    const first = run(shared, fixture('uno_compile.stream.log')).publishers;
    const diagnostics = JSON.parse(fixture('uno_compile.diagnostics.json'));
    const report = first.publishCompileDoctor(true, diagnostics, 3900, fixture('uno_compile.answer.log'));
    expect(report?.projectBuildEvidence).toMatchObject({ runId: 'run-1', recordedAt: '2026-12-17T10:00:00.000Z' });
    expect(shared.store.getState().environmentSnapshot).toMatchObject({ fqbn: 'arduino:avr:uno', profile: 'release', cliVersion: diagnostics.environment.cliVersion });
    const resources = first.publishCompileResources(fixture('uno_compile.answer.log'), false, diagnostics.fqbn, null);
    expect(resources?.flash).toMatchObject({ usedBytes: 960, totalBytes: 32256, baselineCapacityChanged: false });
    expect(resources?.flash?.deltaBytes).toBeUndefined();

    const grown = fixture('uno_compile.answer.log').replace('Sketch uses 960 bytes', 'Sketch uses 1,000 bytes');
    const second = run(shared, grown, { compileEnvironment: { fqbn: 'arduino:avr:uno', coreId: 'arduino:avr', coreVersion: '1.8.8', codeFingerprint: 'd', includeHeaders: '' } });
    expect(second.publishers.publishCompileResources(grown, false, 'arduino:avr:uno', null)?.flash?.deltaBytes).toBe(40);
    expect(shared.store.getState().resourceBaseline?.flash?.usedBytes).toBe(1000);
    // The failed compile's doctor names the core change and so do its issues.
    const failed = second.publishers.publishCompileDoctor(false, null, 500, fixture('uno_missing_header.error.log'));
    expect(failed?.environmentChanges).toEqual(['核心版本由 1.8.7 变为 1.8.8']);
    const issues = second.publishers.publishCompileIssues('compile', fixture('uno_missing_header.error.log'), failed?.environmentChanges);
    expect(issues.map((issue) => issue.id)).toEqual(['missing-header', 'board-config-changed']);
    expect(shared.store.getState().issues).toEqual(issues);
  });

  it('publish nothing for a run whose project changed, and say so once', () => {
    const shared = { store: new BuildReportStore(), storage: memory_storage() };
    const stale = run(shared, fixture('uno_compile.stream.log'), { runEvidenceIsCurrent: () => false });
    expect(stale.publishers.publishCompileDoctor(true, null, 1, '')).toBeNull();
    expect(stale.publishers.publishCompileIssues('compile', fixture('uno_compile_error.error.log'))).toEqual([]);
    expect(stale.publishers.publishCompileResources(fixture('uno_compile.answer.log'), false, 'arduino:avr:uno', null)).toBeNull();
    expect(stale.appended).toEqual([`\n${k_stale_run_line}\n`]);
    expect(shared.store.getState()).toMatchObject({ doctor: null, issues: [], resources: null });
    expect(shared.storage.items.size).toBe(0);

    const moved = run(shared, '', { currentTargetIdentity: () => ({ ...identity, sessionId: 2 }) });
    expect(moved.publishers.publishCompileResources(fixture('uno_compile.answer.log'), false, 'arduino:avr:uno', null)).toBeNull();
    expect(moved.appended).toHaveLength(1);
  });

  it('give issues block contexts and refresh them when the alias changes', () => {
    const shared = { store: new BuildReportStore(), storage: memory_storage() };
    const attach = (issues: readonly CompileIssue[]) =>
      issues.map((issue) => (issue.sourceLine === 2 ? { ...issue, blockContext: { blockId: 'b1', blockType: 'math', label: 'x', section: 'setup' as const, sourceLine: 2, flowLocation: 'f', confidence: 'exact' } } : issue));
    const { publishers } = run(shared, '', { attachBlockContexts: attach });
    const issues = publishers.publishCompileIssues('compile', fixture('uno_compile_error.error.log'));
    expect(issues.filter((issue) => issue.blockContext).map((issue) => issue.sourceLine)).toEqual([2]);
    shared.store.refreshBlockContexts(null);
    expect(shared.store.getState().issues.some((issue) => issue.blockContext)).toBe(false);
    shared.store.refreshBlockContexts(attach);
    expect(shared.store.getState().issues.filter((issue) => issue.blockContext)).toHaveLength(1);
  });

  it('keep the libraries a build used for its target, and none known after a build that printed no usage table', () => {
    const shared = { store: new BuildReportStore(), storage: memory_storage() };
    const publish = (log: string) => {
      run(shared, '').publishers.publishCompileResources(log, false, 'arduino:avr:uno', null);
      return shared.store.getState().usedLibraries;
    };
    // Names with blanks or wide characters stay whole: the table's columns are cut where its header's are.
    expect(publish(fixture('uno_compile_libraries.answer.log'))).toEqual({
      fqbn: 'arduino:avr:uno',
      libraries: [
        { name: 'Beacon Light', version: '2.1.0' },
        { name: '灯塔库', version: '0.3' },
      ],
    });
    expect(publish(fixture('uno_compile.answer.log'))).toEqual({ fqbn: 'arduino:avr:uno', libraries: [] });
    const cached = fixture('uno_compile.answer.log').replace(/\nUsed platform[^]*?\n\[Timing/, '\n[Timing');
    expect(publish(cached)).toBeNull();
  });

  it('mark the issues of the main sketch and of extra files in their editors', () => {
    const shared = { store: new BuildReportStore(), storage: memory_storage() };
    const log = `${fixture('uno_compile_error.error.log')}\n/tmp/b/sketch/src/motor.cpp:4:2: error: 'x' was not declared in this scope`;
    const issues = run(shared, '').publishers.publishCompileIssues('compile', log);
    expect(issue_diagnostics(issues, 'sketch.ino').map((d) => [d.line, d.column])).toEqual([[2, 11], [6, 10], [7, 11]]);
    expect(issue_diagnostics(issues, 'src/motor.cpp').map((d) => [d.line, d.column, d.severity])).toEqual([[4, 2, 'error']]);
    expect(issue_diagnostics(issues, 'motor.h')).toEqual([]);
  });
});
