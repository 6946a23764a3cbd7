// The catalogue reads the board listing our arduino-cli really prints for the packaged arduino:avr core
// (the build's "avr_root" fixture): every board of its boards file, named as there and published as its
// package index says.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';

import { all_boards, installed_core_boards, type Invoke } from '../../src/core/boards/board_manager';
import { system_boards } from '../../src/core/boards/catalogue';

const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const build = process.env.ZARN_BUILD_DIR ?? join(repository, 'build');
const cli = join(build, 'bin', 'arduino-cli');
const fixture = join(build, 'fixtures', 'avr');
const platform = join(fixture, 'root', 'packages', 'arduino', 'hardware', 'avr', '1.8.7');

function present(): boolean {
  const missing = [cli, platform].filter((path) => !existsSync(path));
  if (missing.length === 0) return true;
  if (process.env.ZARN_REQUIRE_TOOLS === '1') throw new Error(`missing: ${missing.join(', ')}`);
  console.warn(`skipping the board listing test, missing: ${missing.join(', ')}`);
  return false;
}

/** The boards file's boards: id and name of every `<id>.name=` line. */
function boards_file_boards(): [string, string][] {
  const text = readFileSync(join(platform, 'boards.txt'), 'utf8');
  return [...text.matchAll(/^([A-Za-z0-9_-]+)\.name=(.*)$/gm)].map(([, id, name]) => [`arduino:avr:${id}`, name.trim()]);
}

describe.skipIf(!present())('the board listing of an installed core', () => {
  const scratch = mkdtempSync(join(tmpdir(), 'zarn-listall-'));
  afterAll(() => rmSync(scratch, { recursive: true, force: true }));
  const config = join(scratch, 'arduino-cli.yaml');
  writeFileSync(config, `directories:\n  data: ${join(fixture, 'root')}\n  user: ${join(scratch, 'user')}\n`);
  const listing = (): string => execFileSync(cli, ['--config-file', config, 'board', 'listall', '--format', 'json'], { encoding: 'utf8' });
  const index = JSON.parse(readFileSync(join(fixture, 'index', 'package_zarn_avr_index.json'), 'utf8'));
  const publisher: string = index.packages[0].maintainer;
  const platform_name: string = index.packages[0].platforms[0].name;

  it('gives every board of the boards file, named by it, published by the package', () => {
    const boards = installed_core_boards(listing());
    const sort = (rows: [string, string][]) => [...rows].sort(([a], [b]) => a.localeCompare(b));
    expect(sort(boards.map((board) => [board.id, board.name]))).toEqual(sort(boards_file_boards()));
    for (const board of boards) {
      expect({ vendor: board.vendor, group: board.group, core: board.arduino_core }).toEqual({ vendor: publisher, group: platform_name, core: { package: 'arduino:avr' } });
    }
  });

  it('adds the boards the built-in catalogue lacks after its own', async () => {
    const text = listing();
    const invoke = (async (command: string) => (command === 'arduino_board_listall' ? text : [])) as Invoke;
    const builtin = system_boards().map((board) => board.id);
    const others = boards_file_boards().map(([id]) => id).filter((id) => !builtin.includes(id));
    const boards = await all_boards(invoke);
    expect(boards.slice(0, builtin.length).map((board) => board.id)).toEqual(builtin);
    expect(new Set(boards.slice(builtin.length).map((board) => board.id))).toEqual(new Set(others));
    expect(others).toContain('arduino:avr:leonardo');
  });
});
