import { describe, expect, it } from 'vitest';

import { export_library, install_library, k_not_loaded, validate_library, type LibraryCandidate, type LibraryPorts } from './library_host';
import { library_draft_fixture } from './library_test_support';

const target = { fqbn: 'arduino:avr:uno', board: 'arduino:avr:uno', architecture: 'avr', boardPackageId: '', coreVersion: '1.8.6' };

// Ports recording every core command; `loads` says whether a reload brings the library in.
function ports(options: { loads?: boolean; compiles?: boolean } = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  let shown = false;
  let installed = false;
  const port: LibraryPorts = {
    invoke: async <T,>(command: string, args: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === 'ai_prepare_library') return { token: 't1', packageId: 'p', contentSha256: 'c' } as T;
      if (command === 'ai_install_library') installed = true;
      if (command === 'ai_finish_library' && args.loaded === false) installed = false;
      return null as T;
    },
    compile: async () => ({ ok: options.compiles ?? true, log: 'log' }) as never,
    reload: () => {
      shown = installed && (options.loads ?? true);
    },
    loaded: () => shown,
    gone: () => !shown,
    taken: () => false,
    wait: async () => {},
    save: async (name) => `/out/${name}`,
  };
  return { port, calls, names: () => calls.map(([command, args]) => (command === 'ai_finish_library' ? `${command}:${args.loaded}` : command)) };
}

const candidate: LibraryCandidate = { token: 't1', packageId: 'zarn_ai_0123456789ab', contentSha256: 'c', name: 'n', version: '0.1.0', types: ['a'], files: [], source: '', validation: { ok: true, log: '', elapsedMs: 0 } };

describe('library host', () => {
  it('stages the package with the check sketch digest, and discards a candidate whose compile failed', async () => {
    const { port, calls, names } = ports({ compiles: false });
    const steps: string[] = [];
    const result = await validate_library(port, library_draft_fixture(), target, new AbortController().signal, (step) => steps.push(step));
    expect(result.validation.ok).toBe(false);
    expect(names()).toEqual(['ai_prepare_library', 'ai_discard_library']);
    expect(Object.keys(calls[0][1].files as object)).toContain('examples/compile_check/compile_check.ino');
    expect(steps).toEqual(['正在校验库结构、能力声明和生成规则', '正在隔离试编译 1 个新积木']);
  });

  it('confirms an install the editor shows, and rolls back one it never shows', async () => {
    const shown = ports();
    await install_library(shown.port, candidate, new AbortController().signal, () => {}, () => {});
    expect(shown.names()).toEqual(['ai_install_library', 'ai_finish_library:true']);

    const hidden = ports({ loads: false });
    await expect(install_library(hidden.port, candidate, new AbortController().signal, () => {}, () => {})).rejects.toThrow(k_not_loaded);
    expect(hidden.names()).toEqual(['ai_install_library', 'ai_finish_library:false']);
  });

  it('rolls back an install stopped while the editor loads it', async () => {
    const stopped = ports({ loads: false });
    const controller = new AbortController();
    const wait = stopped.port.wait;
    stopped.port.wait = async (ms) => {
      controller.abort();
      await wait(ms);
    };
    await expect(install_library(stopped.port, candidate, controller.signal, () => {}, () => {})).rejects.toThrow();
    expect(stopped.names()).toEqual(['ai_install_library', 'ai_finish_library:false']);
  });

  it('exports under the package id and version', async () => {
    const { port, calls } = ports();
    expect(await export_library(port, candidate)).toBe('已导出：/out/zarn_ai_0123456789ab-0.1.0.zip');
    expect(calls).toEqual([['ai_export_library', { token: 't1', destination: '/out/zarn_ai_0123456789ab-0.1.0.zip' }]]);
  });
});
