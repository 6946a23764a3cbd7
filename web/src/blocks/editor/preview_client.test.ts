import * as Blockly from 'blockly/core';
import { describe, expect, it } from 'vitest';
import { createBoardGenerator, prepareBlocks } from '../arduino';
import { loadWorkspace, sameState, saveWorkspace } from './chain_serialization';
import { PreviewWorkerClient, takeSnapshot } from './preview_client';
import type { PreviewRequest } from './preview_worker';
import { parse_board_text, text_of_board } from '../../core/board_text/board_text';

const [uno, mega] = [parse_board_text('arduino:avr:uno'), parse_board_text('arduino:avr:mega')];

// A worker that answers only when the test says so.
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  requests: PreviewRequest[] = [];
  terminated = false;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(request: PreviewRequest) {
    this.requests.push(request);
  }
  terminate() {
    this.terminated = true;
  }
  /** Answers the request it received `back` requests ago (0: the latest). */
  answer(code: string, back = 0) {
    this.onmessage?.({ data: { id: this.requests[this.requests.length - 1 - back].id, code } });
  }
}

function setup(blocks: number) {
  // Node has no workers; the client only asks whether the page could start one.
  Object.assign(globalThis, { Worker: FakeWorker });
  prepareBlocks();
  const generators = () => createBoardGenerator().forBlock as Record<string, unknown>;
  const client = new PreviewWorkerClient(takeSnapshot(generators()), generators, () => new FakeWorker() as unknown as Worker);
  const workspace = new Blockly.Workspace();
  Blockly.Events.disable();
  for (let index = 0; index < blocks; index += 1) workspace.newBlock('math_number');
  Blockly.Events.enable();
  return { client, workspace };
}

describe('preview worker client', () => {
  it('leaves workspaces under 2000 blocks to the page', async () => {
    const { client, workspace } = setup(1999);
    expect(await client.request(workspace, uno, 'zh-CN')).toEqual({ current: true, code: null });
  });

  it('keeps one worker; uses only the answer of the latest request; an edit in flight makes it stale; a changed block definition sends nothing', async () => {
    const { client, workspace } = setup(2000);
    FakeWorker.made = [];
    const first = client.request(workspace, uno, 'zh-CN');
    const second = client.request(workspace, uno, 'zh-CN');
    expect(FakeWorker.made).toHaveLength(1);
    const [worker] = FakeWorker.made;
    expect(worker.terminated).toBe(false);
    expect(await first).toEqual({ current: false, code: null });
    // The late answer to the superseded request is not taken for the current one.
    worker.answer('stale', 1);
    worker.answer('void loop() {}');
    expect(await second).toEqual({ current: true, code: 'void loop() {}' });

    const third = client.request(workspace, uno, 'zh-CN');
    client.invalidate();
    worker.answer('old');
    expect(await third).toEqual({ current: false, code: null });
    expect(FakeWorker.made).toHaveLength(1);

    const original = Blockly.Blocks['math_number'];
    Blockly.Blocks['math_number'] = { ...original };
    try {
      expect(await client.request(workspace, uno, 'zh-CN')).toEqual({ current: true, code: null });
      expect(worker.requests).toHaveLength(3);
    } finally {
      Blockly.Blocks['math_number'] = original;
    }
  });

  it('replaces a worker that failed, and stops it when disposed', async () => {
    const { client, workspace } = setup(2000);
    FakeWorker.made = [];
    const failed = client.request(workspace, uno, 'zh-CN');
    FakeWorker.made[0].onerror?.();
    expect(await failed).toEqual({ current: true, code: null });
    expect(FakeWorker.made[0].terminated).toBe(true);

    const next = client.request(workspace, uno, 'zh-CN');
    expect(FakeWorker.made).toHaveLength(2);
    FakeWorker.made[1].answer('void setup() {}');
    expect(await next).toEqual({ current: true, code: 'void setup() {}' });
    client.dispose();
    expect(FakeWorker.made[1].terminated).toBe(true);
  });

  it('lets the request after the edit pause take the answer of the request started at the edit, unless anything changed since', async () => {
    const { client, workspace } = setup(2000);
    FakeWorker.made = [];
    client.prefetch(workspace, uno, 'zh-CN');
    const [worker] = FakeWorker.made;
    worker.answer('void loop() {}');
    expect(await client.request(workspace, uno, 'zh-CN')).toEqual({ current: true, code: 'void loop() {}' });
    expect(worker.requests).toHaveLength(1);

    client.prefetch(workspace, uno, 'zh-CN');
    client.invalidate();
    const after = client.request(workspace, uno, 'zh-CN');
    expect(worker.requests).toHaveLength(3);
    worker.answer('void setup() {}');
    expect(await after).toEqual({ current: true, code: 'void setup() {}' });

    // A load fires no edits, but the blocks are others now.
    client.prefetch(workspace, uno, 'zh-CN');
    client.seed(workspace);
    void client.request(workspace, uno, 'zh-CN');
    expect(worker.requests).toHaveLength(5);

    // Another board is another request.
    client.prefetch(workspace, uno, 'zh-CN');
    void client.request(workspace, mega, 'zh-CN');
    expect(worker.requests.map((request) => text_of_board(request.board)).slice(-2)).toEqual(['arduino:avr:uno', 'arduino:avr:mega']);
  });

  it('lets the request after a large load take the answer started on the stored state, unless the loaded blocks save otherwise', async () => {
    const { client, workspace } = setup(0);
    FakeWorker.made = [];
    const numbers = (count: number, first = 0) => ({
      blocks: { languageVersion: 0, blocks: Array.from({ length: count }, (_, i) => ({ type: 'math_number', id: `n${i}`, x: i, y: 0, fields: { NUM: first + i } })) },
    });
    const load = (state: Record<string, unknown>) => {
      Blockly.Events.disable();
      try {
        loadWorkspace(state, workspace);
      } finally {
        Blockly.Events.enable();
      }
    };

    const stored = numbers(2000);
    client.prefetchLoad(workspace, uno, 'zh-CN', stored);
    const [worker] = FakeWorker.made;
    expect(worker.requests).toHaveLength(1);
    expect(JSON.parse(worker.requests[0].serialized)).toEqual(stored);
    load(stored);
    client.seed(workspace);
    worker.answer('void loop() {}');
    expect(await client.request(workspace, uno, 'zh-CN')).toEqual({ current: true, code: 'void loop() {}' });
    expect(worker.requests).toHaveLength(1);

    // The loader changed what the stored state said (here: the blocks are others): the page's blocks are asked for.
    client.prefetchLoad(workspace, uno, 'zh-CN', numbers(2000));
    load(numbers(2000, 1));
    client.seed(workspace);
    const after = client.request(workspace, uno, 'zh-CN');
    expect(worker.requests).toHaveLength(3);
    expect(JSON.parse(worker.requests[2].serialized).blocks.blocks[0].fields.NUM).toBe(1);
    worker.answer('void setup() {}');
    expect(await after).toEqual({ current: true, code: 'void setup() {}' });

    // A stored state below the worker's threshold is left to the page.
    client.prefetchLoad(workspace, uno, 'zh-CN', numbers(1999));
    expect(worker.requests).toHaveLength(3);
  });

  it('writes the request for a statement chain nested deeper than a recursive writer reaches', async () => {
    const { client, workspace } = setup(0);
    FakeWorker.made = [];
    // Setup and a loop holding one chain of 6,000 prints, each with its text: 12,002 blocks.
    let chain: Record<string, unknown> | undefined;
    for (let i = 5999; i >= 0; i -= 1) {
      chain = { type: 'serial_print', id: `p${i}`, fields: { NEWLINE: 'TRUE' }, inputs: { MSG: { shadow: { type: 'text', id: `t${i}`, fields: { TEXT: `step "${i}"` } } } }, ...(chain ? { next: { block: chain } } : {}) };
    }
    const stored = {
      blocks: {
        languageVersion: 0,
        blocks: [
          { type: 'controls_setup_custom', id: 'setup', x: 40, y: 40 },
          { type: 'controls_loop_custom', id: 'loop', x: 380, y: 40, inputs: { DO: { block: chain } } },
        ],
      },
    };
    Blockly.Events.disable();
    try {
      loadWorkspace(stored, workspace);
    } finally {
      Blockly.Events.enable();
    }
    void client.request(workspace, uno, 'zh-CN');
    const [worker] = FakeWorker.made;
    expect(worker.requests).toHaveLength(1);
    // The worker gets the blocks the page holds, which are the state opened.
    const sent = JSON.parse(worker.requests[0].serialized);
    expect(sameState(sent, saveWorkspace(workspace))).toBe(true);
    expect(sameState(sent, stored)).toBe(true);
  });
});
