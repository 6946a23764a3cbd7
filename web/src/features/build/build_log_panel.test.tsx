// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BuildLogBuffer, type RunOutcome } from '../../core/build_run/build_log';
import type { BuildRunner } from '../../core/build_run/build_run';
import type { CompileContext } from '../../core/build_run/compile_context';
import { begin_marker, boundary_payload, end_marker } from '../../core/codegen/markers';
import { fixture } from '../../core/compile_doctor/fixtures/fixtures';
import { sha256_hex } from '../../core/hash/sha256';
import { build_source_map } from '../../core/source_map/source_map';
import { set_ui_locale } from '../../i18n/i18n';
import { BuildLogPanel } from './build_log_panel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const code = ['void loop() {', `  ${begin_marker(boundary_payload({ boundaryId: 'b1', blockId: 'blk', blockType: 'delay_ms', section: 'loop', confidence: 'exact' }))}`, '  delay(x);', `  ${end_marker('b1')}`, '}'].join('\n');
const map = build_source_map(code, 'sketch.ino');
const path = '/tmp/build/sketch/sketch.ino';
const context: CompileContext = {
  map,
  code,
  runId: 'r',
  alias: { schemaVersion: 1, status: 'trusted', runId: 'r', sourceSha256: map.codeSha256, basename: 'sketch.ino', pathSha256: sha256_hex(path) },
  aliasRevoked: false,
  presentations: [],
};
const log = `Compiling sketch...\n${path}:3:9: error: 'x' was not declared in this scope\n${path}:9:1: error: outside any block\nError during build: exit status 1\n`;

function runner(text = log): BuildRunner {
  const buffer = new BuildLogBuffer();
  buffer.set(text);
  return { log: buffer, subscribe: () => () => {} } as unknown as BuildRunner;
}

let root: Root;
let host: HTMLElement;

beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const links = (role: string) => [...host.querySelectorAll<HTMLButtonElement>(`[data-zarn-role=${role}] button`)];

describe('build log panel', () => {
  it.each([
    ['en-US', 'Diagnostics (17 lines)'],
    ['zh-CN', '诊断信息（17 行）'],
  ] as const)('folds the core\'s diagnostics of a real compile away from the lines a user reads (%s)', async (locale, summary) => {
    await set_ui_locale(locale);
    const streamed = fixture('uno_compile.stream.log');
    act(() => root.render(<BuildLogPanel runner={runner(streamed)} runId="r" />));
    const shown = host.querySelector('[data-zarn-role=build-log]')!;
    const folds = [...shown.querySelectorAll('details.log-diagnostics')];
    expect(folds.every((fold) => !(fold as HTMLDetailsElement).open)).toBe(true);
    expect(folds[0].querySelector('summary')?.textContent).toBe(summary);
    const folded = folds.map((fold) => fold.textContent ?? '').join('');
    expect(folded).toContain('[Timing DIAG] init+fqbn+arch');
    expect(folded).toContain('[INFO] Zarn Forge native route');
    expect(folded).not.toContain('Sketch uses');
    expect(folded).not.toContain('[INFO] Target Board');
  });
  it.each([
    ['en-US', '1 upload error(s) extracted'],
    ['zh-CN', '已提炼 1 条上传错误'],
  ] as const)('heads a failed upload\'s extract with its errors, not compile errors (%s)', async (locale, banner) => {
    await set_ui_locale(locale);
    act(() => root.render(<BuildLogPanel runner={runner(fixture('uno_upload_silent.error.log'))} runId="r" />));
    expect(host.querySelector('[data-zarn-role=compile-key-errors] .key-errors-banner')?.textContent?.split(' · ')[0]).toBe(banner);
  });
  it.each([
    ['zh-CN', '定位到积木'],
    ['en-US', 'Select the block'],
  ] as const)('offers the mapped error line of the extract and of the full log as a button that selects its block (%s)', async (locale, title) => {
    await set_ui_locale(locale);
    const locate = vi.fn();
    act(() => root.render(<BuildLogPanel runner={runner()} runId="r" compileContext={() => context} onLocateBlock={locate} />));
    // The key errors name the sketch without the build folder's path; the full log keeps the path.
    for (const [role, shown] of [['compile-key-errors', 'sketch.ino'], ['build-log', path]]) {
      const found = links(role);
      expect(found.map((link) => [link.textContent, link.title, link.dataset.zarnBlockId])).toEqual([[`${shown}:3:9: error: 'x' was not declared in this scope`, title, 'blk']]);
      act(() => found[0].click());
    }
    expect(locate.mock.calls).toEqual([['blk'], ['blk']]);
    // The lines keep their text: the full log reads as it was logged.
    expect(host.querySelector('[data-zarn-role=build-log]')?.textContent).toBe(log);
  });

  it('in source mode shows the sketch under its own name and moves the cursor to a clicked error line', async () => {
    await set_ui_locale('en-US');
    const locate = vi.fn();
    act(() => root.render(<BuildLogPanel runner={runner()} runId="r" sketchName="Blink" onLocateLine={locate} />));
    expect(host.querySelector('[data-zarn-role=compile-key-errors] .key-errors-banner')?.textContent).toBe('2 compile error(s) extracted · 1 process line(s) hidden');
    const found = links('compile-key-errors');
    expect(found.map((link) => [link.textContent, link.title])).toEqual([
      ["Blink.ino:3:9: error: 'x' was not declared in this scope", 'Go to line 3'],
      ['Blink.ino:9:1: error: outside any block', 'Go to line 9'],
    ]);
    act(() => found[1].click());
    expect(locate.mock.calls).toEqual([[9, 1]]);
  });

  it('links no line without a way to select blocks or without the run context', () => {
    act(() => root.render(<BuildLogPanel runner={runner()} runId="r" compileContext={() => context} />));
    expect(links('build-log')).toEqual([]);
    act(() => root.render(<BuildLogPanel runner={runner()} runId="r" onLocateBlock={() => {}} />));
    expect([...links('build-log'), ...links('compile-key-errors')]).toEqual([]);
  });

  it('follows the end of the log while a build runs and brings the size lines into view once the compile succeeded', () => {
    const k_line_height = 17;
    // jsdom lays nothing out: a line sits at its line number times the line height, the log is 900 px high.
    vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockReturnValue(900);
    vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
      const range = document.createRange();
      range.setStart(host.querySelector('[data-zarn-role=build-log]')!, 0);
      range.setEndBefore(this);
      return k_line_height * range.toString().split('\n').length - k_line_height;
    });
    vi.useFakeTimers();
    try {
      const buffer = new BuildLogBuffer();
      let listener = () => {};
      const streaming = { log: buffer, subscribe: (next: () => void) => ((listener = next), () => {}) } as unknown as BuildRunner;
      const view = () => host.querySelector<HTMLPreElement>('[data-zarn-role=build-log]')!;
      const append = (text: string, outcome?: RunOutcome) => {
        buffer.append(text, outcome);
        act(() => {
          listener();
          vi.advanceTimersByTime(300);
        });
      };
      act(() => root.render(<BuildLogPanel runner={streaming} runId="r" />));
      append('Compiling sketch...\nSketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.\nGlobal variables use 9 bytes (0%) of dynamic memory.\n[Timing] link 120ms\n');
      expect(view().scrollTop).toBe(900);
      append('Compiled in 1.0 s.\n', 'compile_succeeded');
      expect(view().scrollTop).toBe(k_line_height);
      // The artifact paths logged after the result keep the size lines in view.
      append('Artifacts (2)\n  /tmp/build/sketch.ino.hex\n  /tmp/build/sketch.ino.elf\n');
      expect(view().scrollTop).toBe(k_line_height);
      // The next build follows its log again.
      buffer.set('');
      append('Compiling sketch...\n');
      expect(view().scrollTop).toBe(900);
    } finally {
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });

  it.each([
    ['zh-CN', '已提炼 2 条上传错误'],
    ['en-US', '2 upload error(s) extracted'],
  ] as const)('heads a failed upload to a board that does not answer with upload errors, not compile errors (%s)', async (locale, banner) => {
    await set_ui_locale(locale);
    const failed = new BuildLogBuffer();
    failed.set(
      [
        'Sketch uses 924 bytes (2%) of program storage space.',
        '[INFO] Upload artifact manifest revalidated before transport.',
        'avrdude error: programmer is not responding',
        '[ERROR] Upload process failed (direct-avrdude, status Some(1)).',
        '',
        '失败: Upload failed: the board does not answer.',
      ].join('\n'),
    );
    act(() => root.render(<BuildLogPanel runner={{ log: failed, subscribe: () => () => {} } as unknown as BuildRunner} runId="u" />));
    expect(host.querySelector('.key-errors-banner')?.textContent?.startsWith(banner)).toBe(true);
  });
});
