import { describe, expect, it } from 'vitest';

import { elapsed_text, initial_progress, k_idle_progress, progress_from_event, progress_from_log, type BuildProgress } from './progress';

const start = initial_progress('compile', 1000);

function at(state: Partial<BuildProgress>): BuildProgress {
  return { ...start, ...state };
}

describe('progress_from_event', () => {
  it.each([
    ['Compiling all dependencies', 'full-build', true, 'first', 'progress.message.compilingCore'],
    ['Forced rebuild', 'full-build', true, 'rebuild', 'progress.message.compilingCore'],
    ['compiling...', 'full-build', true, null, 'progress.message.compilingCore'],
    ['Fast relink: compiling sketch', 'sketch', false, null, 'progress.message.compilingSketch'],
    ['Linking firmware', 'linking', false, null, 'progress.message.linkingFirmware'],
    ['Sketch uses 1234 bytes', 'finalizing', false, null, 'progress.message.checkingArtifacts'],
    ['Exact match cached build', 'finalizing', false, null, 'progress.message.checkingArtifacts'],
    ['Resolving libraries', 'cache-check', true, null, 'progress.message.preparingBuild'],
    ['Checking cache', 'cache-check', true, null, 'progress.message.checkingCache'],
  ])('%j → stage %s', (message, stage, indeterminate, kind, code) => {
    const next = progress_from_event(start, { percentage: 40, message }, 2000);
    expect([next.stage, next.indeterminate, next.fullBuildKind]).toEqual([stage, indeterminate, kind]);
    if (code !== 'progress.message.preparingBuild') expect(next.messageCode).toBe(code);
    expect(next.rawMessage).toBe(message);
    expect(next.elapsedMs).toBe(1000);
  });

  it('never moves the bar back within a mode, except on a switch to upload or an "Uploading (" line', () => {
    const compiling = at({ percentage: 60 });
    expect(progress_from_event(compiling, { percentage: 30, message: 'Linking firmware' }, 2000).percentage).toBe(60);
    expect(progress_from_event(compiling, { percentage: 150, message: 'x' }, 2000).percentage).toBe(100);
    expect(progress_from_event(compiling, { percentage: 'many', message: 'x' }, 2000).percentage).toBe(60);
    const uploading = progress_from_event(compiling, { percentage: 5, message: 'Starting Upload...' }, 2000);
    expect([uploading.mode, uploading.stage, uploading.percentage]).toEqual(['upload', 'uploading', 5]);
    const restarted = progress_from_event(at({ ...uploading, percentage: 80 }), { percentage: 10, message: 'Uploading (flash)' }, 2000);
    expect(restarted.percentage).toBe(10);
    expect(progress_from_event(at({ ...uploading, percentage: 80 }), { percentage: 10, message: 'Writing' }, 2000).percentage).toBe(80);
  });

  it('gives upload steps and long or bracketed messages their texts', () => {
    const upload = at({ mode: 'upload', stage: 'uploading' });
    expect(progress_from_event(upload, { percentage: 1, message: 'Connecting to board' }, 0).messageCode).toBe('progress.message.connectingBoard');
    expect(progress_from_event(upload, { percentage: 1, message: 'Resetting board' }, 0).messageCode).toBe('progress.message.resettingBoard');
    const compiling = progress_from_event(start, { percentage: 1, message: '[Compiling] wiring.c' }, 0);
    expect([compiling.message, compiling.messageParams]).toEqual(['正在编译 wiring.c', { source: 'wiring.c' }]);
    expect(progress_from_event(start, { percentage: 1, message: 'y'.repeat(91) }, 0).messageCode).toBe('progress.message.processingStage');
    expect(progress_from_event(k_idle_progress, { percentage: 1, message: 'Hello' }, 0)).toMatchObject({ stage: 'preparing', message: 'Hello', messageCode: null });
  });

  it('ignores a payload that is not an object', () => {
    expect(progress_from_event(start, null, 5000)).toBe(start);
    expect(progress_from_event(start, 'text', 5000)).toBe(start);
  });
});

describe('progress_from_log', () => {
  it.each([
    ['[V9 进度] 链接固件 (3/4)', 'linking', true],
    ['noise\n[V9 进度] 编译 Sketch\n[V9 进度] 生成镜像', 'artifacts', true],
    ['[V9 进度] 发现 / 编译 12 个对象', 'full-build', true],
    ['[V9 进度] 任务调度', 'cache-check', true],
    ['[INFO] Full build: core and libraries', 'full-build', true],
    ['[INFO] Fast Relink: directly updated sketch', 'sketch', false],
    ['gcc link step', 'linking', false],
    ['[INFO] Exact-match cache miss: fqbn changed', 'cache-check', true],
    ['Falling back to arduino-cli compile', 'full-build', true],
    ['Reusing compatible same-board warmup', 'waiting', true],
  ])('%j → %s', (text, stage, indeterminate) => {
    const next = progress_from_log(at({ stage: 'preparing', percentage: 33 }), text, 4000);
    expect([next.stage, next.indeterminate, next.percentage]).toEqual([stage, indeterminate, 33]);
    expect(next.lastActivityAt).toBe(4000);
  });

  it('leaves the state alone for "[V9 等待]" and blank text, and only touches it for other lines', () => {
    const state = at({ stage: 'sketch' });
    expect(progress_from_log(state, '[V9 等待] queue', 9000)).toBe(state);
    expect(progress_from_log(state, '  \n', 9000)).toBe(state);
    expect(progress_from_log(state, 'plain line', 9000)).toMatchObject({ stage: 'sketch', rawMessage: 'plain line', lastActivityAt: 9000 });
    expect(progress_from_log(state, '[V9 进度] 链接固件', 9000, true).message).toBe('Linking firmware');
  });
});

it.each([
  [0, '00:00'],
  [61_500, '01:01'],
  [3_600_000 + 62_000, '1:01:02'],
])('elapsed_text(%d) = %s', (ms, text) => {
  expect(elapsed_text(ms)).toBe(text);
});
