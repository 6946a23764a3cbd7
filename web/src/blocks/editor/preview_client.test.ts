import * as Blockly from 'blockly/core';
import { describe, expect, it } from 'vitest';
import { createBoardGenerator, prepareBlocks } from '../arduino';
import { PreviewWorkerClient, takeSnapshot } from './preview_client';
import type { PreviewRequest } from './preview_worker';

// A worker that answers only when the test says so.
class FakeWorker {
  static made: FakeWorker[] = [];
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  request: PreviewRequest | null = null;
  terminated = false;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(request: PreviewRequest) {
    this.request = request;
  }
  terminate() {
    this.terminated = true;
  }
  answer(code: string) {
    this.onmessage?.({ data: { id: this.request!.id, code } });
  }
}

function setup(blocks: number) {
  // Node has no workers; the client only asks whether the page could start one.
  Object.assign(globalThis, { Worker: FakeWorker });
  prepareBlocks();
  const generators = () => createBoardGenerator('arduino:avr:uno').forBlock as Record<string, unknown>;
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
    expect(await client.request(workspace, 'arduino:avr:uno', 'zh-CN')).toEqual({ current: true, code: null });
  });

  it('uses only the answer of the latest request; an edit in flight makes it stale; a changed block definition sends nothing', async () => {
    const { client, workspace } = setup(2000);
    FakeWorker.made = [];
    const first = client.request(workspace, 'arduino:avr:uno', 'zh-CN');
    const second = client.request(workspace, 'arduino:avr:uno', 'zh-CN');
    expect(FakeWorker.made[0].terminated).toBe(true);
    FakeWorker.made[1].answer('void loop() {}');
    expect(await first).toEqual({ current: false, code: null });
    expect(await second).toEqual({ current: true, code: 'void loop() {}' });

    const third = client.request(workspace, 'arduino:avr:uno', 'zh-CN');
    client.invalidate();
    FakeWorker.made[2].answer('old');
    expect(await third).toEqual({ current: false, code: null });

    const original = Blockly.Blocks['math_number'];
    Blockly.Blocks['math_number'] = { ...original };
    try {
      expect(await client.request(workspace, 'arduino:avr:uno', 'zh-CN')).toEqual({ current: true, code: null });
      expect(FakeWorker.made).toHaveLength(3);
    } finally {
      Blockly.Blocks['math_number'] = original;
    }
  });
});
