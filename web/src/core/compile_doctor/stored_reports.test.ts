import { describe, expect, it } from 'vitest';
import { environment_snapshot, read_environment_snapshot, write_environment_snapshot } from './environment_snapshot';
import { finish_report_moves, k_report_move_key, move_project_reports, type ListedStorage } from './stored_reports';
import { read_resource_baseline, write_resource_baseline, type ResourceBaseline } from '../resource_figures/resource_report';
import { project_identity_sha256 } from './build_evidence';
import { resource_usage } from '../resource_figures/size_figures';

class MemoryStorage implements ListedStorage {
  readonly items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

const from = '/home/u/Zarn/Foo/Foo.zarn';
const to = '/home/u/Zarn/Bar/Bar.zarn';
const fqbn = 'arduino:avr:uno';

/** Reports of `path` marked by the flash bytes used and the core version. */
function keep_reports(storage: MemoryStorage, path: string, mark: number) {
  write_environment_snapshot(
    storage,
    path,
    environment_snapshot(path, { fqbn, coreId: 'arduino:avr', coreVersion: `1.8.${mark}`, codeFingerprint: 'c', includeHeaders: '' },
      { profile: '', buildSignature: '', cliVersion: '', toolchainKey: '' }, '2026-12-31T10:00:00.000Z'),
  );
  const baseline: ResourceBaseline = {
    schemaVersion: 2,
    projectIdentitySha256: project_identity_sha256(path),
    fqbn,
    requestedFqbn: fqbn,
    capturedAt: '2026-12-31T10:00:00.000Z',
    flash: resource_usage(mark, 32256),
    ram: null,
    uploaderMemory: null,
    linkerMapSummary: null,
  };
  write_resource_baseline(storage, path, baseline);
}

/** What each report answers for `path`: the mark, or null. */
function marks(storage: MemoryStorage, path: string) {
  return {
    environment: read_environment_snapshot(storage, path)?.coreVersion ?? null,
    baseline: read_resource_baseline(storage, path, fqbn)?.flash?.usedBytes ?? null,
  };
}

describe('a renamed project\'s build reports', () => {
  const cases: Array<{ name: string; run: (storage: MemoryStorage) => void }> = [
    { name: 'moved at once', run: (storage) => move_project_reports(storage, from, to) },
    {
      name: 'a page gone before anything moved',
      run: (storage) => {
        storage.setItem(k_report_move_key, JSON.stringify({ from, to, phase: 'clear' }));
        finish_report_moves(storage);
      },
    },
    {
      name: 'a page gone after the new name was cleared and one report moved',
      run: (storage) => {
        for (const key of [...storage.items.keys()].filter((key) => key.includes(project_identity_sha256(to)))) storage.removeItem(key);
        const moved = [...storage.items.keys()].find((key) => key.startsWith('zarn.compile.environment.v2.'))!;
        const report = JSON.parse(storage.getItem(moved)!);
        storage.setItem(moved.replace(project_identity_sha256(from), project_identity_sha256(to)), JSON.stringify({ ...report, projectIdentitySha256: project_identity_sha256(to) }));
        storage.removeItem(moved);
        storage.setItem(k_report_move_key, JSON.stringify({ from, to, phase: 'move' }));
        finish_report_moves(storage);
      },
    },
  ];
  for (const { name, run } of cases) {
    it(`end under the new path only, none of a deleted project's kept: ${name}`, () => {
      const storage = new MemoryStorage();
      keep_reports(storage, from, 7);
      keep_reports(storage, to, 99); // a project deleted under the new name
      run(storage);
      expect(marks(storage, to)).toEqual({ environment: '1.8.7', baseline: 7 });
      expect(marks(storage, from)).toEqual({ environment: null, baseline: null });
      expect(storage.getItem(k_report_move_key)).toBeNull();
      expect(storage.items.size).toBe(2);
    });
  }
});
