// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CompileIssue } from '../../core/compile_doctor/compile_issues';
import { fixture, uno_build_evidence, uno_environment } from '../../core/compile_doctor/fixtures/fixtures';
import { set_ui_locale } from '../../i18n/i18n';
import { BuildReportPanels } from './build_report_panels';
import { build_reports, createBuildReportPublishers } from './build_reports';
import { parse_board_text } from '../../core/board_text/board_text';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out.
Element.prototype.scrollIntoView = () => {};

const identity = { projectPath: '/p/blink.zarn', requestedFqbn: 'arduino:avr:uno', sessionId: 1, codeFingerprint: 'c', runId: 'r' };

function publishers(attach?: (issues: readonly CompileIssue[]) => CompileIssue[]) {
  return createBuildReportPublishers({
    buildEvidence: { ...uno_build_evidence, runId: 'r' },
    board: parse_board_text(uno_build_evidence.fqbn),
    compileEnvironment: uno_environment,
    projectPath: '/p/blink.zarn',
    requestedFqbn: 'arduino:avr:uno',
    resourceTargetIdentity: identity,
    currentTargetIdentity: () => identity,
    runEvidenceIsCurrent: () => true,
    readLog: () => '',
    appendCompileLog: () => {},
    attachBlockContexts: attach,
  });
}

let root: Root;
let host: HTMLElement;

beforeEach(async () => {
  localStorage.clear();
  await set_ui_locale('zh-CN');
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  build_reports.reset();
});

const text = (selector: string) => host.querySelector(selector)?.textContent ?? '';

describe('build report panels', () => {
  it('show a real build: its doctor report and figures, then a failure with the issue on its block', () => {
    const locateBlock = vi.fn();
    const showResources = vi.fn();
    act(() => root.render(<BuildReportPanels compiling={false} viewMode="engineering" handlers={{ locateBlock, showResources }} />));
    expect(text('[data-zarn-role=resource-budget]')).toContain('暂无资源数据');

    act(() => {
      const run = publishers();
      run.publishCompileDoctor(true, JSON.parse(fixture('uno_compile.diagnostics.json')), 3900, fixture('uno_compile.stream.log'));
      run.publishCompileResources(fixture('uno_compile.answer.log'), false, 'arduino:avr:uno', null);
    });
    expect(host.querySelector('[data-zarn-role=compile-doctor]')?.getAttribute('data-zarn-doctor-status')).toBe('attention');
    expect(text('[data-zarn-role=compile-doctor]')).toContain('Zarn Forge · 原生安全构建');
    const flash = host.querySelector('[data-zarn-resource=flash]');
    expect([flash?.getAttribute('data-zarn-used-bytes'), flash?.getAttribute('data-zarn-total-bytes')]).toEqual(['960', '32256']);

    act(() => {
      publishers((issues) =>
        issues.map((issue) =>
          issue.sourceLine === 1
            ? { ...issue, blockContext: { blockId: 'b7', blockType: 'include', label: '引用 NoSuchSensor', section: 'definition', sourceLine: 1, flowLocation: '定义区 · 源码第 1 行', confidence: 'exact' } }
            : issue,
        ),
      ).publishCompileIssues('compile', fixture('uno_missing_header.error.log'));
    });
    const card = host.querySelector<HTMLElement>('[data-zarn-issue=missing-header]')!;
    expect(card.getAttribute('data-zarn-block-id')).toBe('b7');
    act(() => card.querySelector<HTMLButtonElement>('.issue-place')!.click());
    expect(locateBlock).toHaveBeenCalledWith('b7');
    // No library manager was offered, so the card has no search button.
    expect(card.querySelectorAll('button')).toHaveLength(1);
    // The figures of the last success stay while the failure's cards show.
    expect(host.querySelector('[data-zarn-resource=flash]')).not.toBeNull();
  });

  it('open the boot help of an ESP upload and note what the resource panel shows', () => {
    act(() => root.render(<BuildReportPanels compiling={false} viewMode="simple" handlers={{}} />));
    act(() => {
      const run = publishers();
      run.publishCompileIssues('upload', 'A fatal error occurred: Failed to connect to ESP32: No serial data received.');
    });
    act(() => host.querySelector<HTMLButtonElement>('[data-zarn-issue=esp-upload-connect-failed] button')!.click());
    expect(document.querySelector('[data-zarn-role=upload-boot-help]')?.textContent).toContain('ESP32 上传握手帮助');
    act(() => document.querySelector<HTMLButtonElement>('[data-zarn-role=upload-boot-help] button')!.click());

    act(() => publishers().publishCompileIssues('compile', fixture('uno_ram_too_large.error.log')));
    act(() => host.querySelector<HTMLButtonElement>('[data-zarn-issue=firmware-too-large] button')!.click());
    expect(text('.resource-note')).toBe('暂无成功构建的资源结果；请结合溢出日志判断');
  });

  it('say it is collecting while a build runs without a report', () => {
    act(() => root.render(<BuildReportPanels compiling viewMode="simple" handlers={{}} />));
    expect(text('[data-zarn-role=compile-doctor]')).toBe('正在收集编译体检信息…');
  });
});
