import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import type { CompileDoctorReport } from '../compile_doctor/doctor_report';
import { board_in_use, last_project, record_session_result, session_result_line, type SessionResult } from './session_results';

const english = translator('en-US');
const result = (path: string, change: Partial<SessionResult> = {}): SessionResult => ({
  path,
  doctor: {} as CompileDoctorReport,
  issues: [],
  dirty: false,
  time: new Date(2026, 0, 2, 9, 5),
  ...change,
});

describe('session results', () => {
  it('keep the 12 projects touched last, the newest first, one record each', () => {
    let results: SessionResult[] = [];
    for (let index = 0; index < 14; index += 1) results = record_session_result(results, result(`/p/${index}`));
    results = record_session_result(results, result('/p/5', { dirty: true }));
    expect(results.map((kept) => kept.path)).toEqual(['/p/5', '/p/13', '/p/12', '/p/11', '/p/10', '/p/9', '/p/8', '/p/7', '/p/6', '/p/4', '/p/3', '/p/2']);
  });

  it('name the last project worked on with what its checks say', () => {
    const projects = [{ path: '/p/a' }, { path: '/p/b' }];
    expect(last_project(projects, [result('/p/gone'), result('/p/b')])).toEqual({ project: projects[1], result: result('/p/b') });
    expect(last_project(projects, [])).toEqual({ project: projects[0], result: null });
    expect(last_project([], [result('/p/b')])).toBeNull();
    expect(session_result_line(null, english)).toBe('No check results in this session yet');
    expect(session_result_line(result('/p/b', { doctor: null }), english)).toBe('No check results in this session yet');
    expect(session_result_line(result('/p/b'), english)).toBe('Last checked in this session · 09:05');
    expect(session_result_line(result('/p/b', { dirty: true }), english)).toBe('The project changed; the earlier compile results may no longer apply.');
  });

  it('browse libraries by the last project\'s board until the user chose one', () => {
    const projects = [{ path: '/p/a', board: 'arduino:avr:uno', board_package_id: '' }, { path: '/p/b', board: 'esp32:esp32:esp32', board_package_id: 'acme' }];
    const boards = [{ fqbn: 'arduino:avr:uno' }, { fqbn: 'esp32:esp32:esp32' }];
    expect(board_in_use('esp32:esp32:esp32c5', 'esp32:esp32:esp32c5', projects, [], boards)).toEqual({ fqbn: 'arduino:avr:uno', packageId: 'arduino:avr:uno' });
    expect(board_in_use('esp32:esp32:esp32c5', 'esp32:esp32:esp32c5', projects, [result('/p/b')], boards)).toEqual({ fqbn: 'esp32:esp32:esp32', packageId: 'acme' });
    expect(board_in_use('arduino:avr:mega', 'esp32:esp32:esp32c5', projects, [], boards)).toBeNull();
    expect(board_in_use('esp32:esp32:esp32c5', 'esp32:esp32:esp32c5', projects, [], [{ fqbn: 'esp32:esp32:esp32' }])).toBeNull();
  });
});
