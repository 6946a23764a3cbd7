/**
 * The preview worker: generates the sketch of a large workspace off the
 * page's thread with its own copy of the blocks and the generator. It
 * answers null whenever it cannot reproduce the workspace exactly; the page
 * then generates on its own thread, so the text is always the same.
 */
import * as Blockly from 'blockly/core';

import { createBoardGenerator, prepareBlocks } from '../arduino';
import { activePinOptions } from '../catalogue';
import { applyBlockLanguage } from '../language/block_language';
import { disposeWorkspace, loadWorkspace, sameState, saveWorkspace } from './chain_serialization';
import { WorkerXmlParser, WorkerXmlSerializer, k_worker_document } from './worker_xml';

Blockly.utils.xml.injectDependencies({
  document: k_worker_document as unknown as Document,
  DOMParser: WorkerXmlParser as unknown as typeof DOMParser,
  XMLSerializer: WorkerXmlSerializer as unknown as typeof XMLSerializer,
});

export interface PreviewRequest {
  id: number;
  serialized: string;
  fqbn: string;
  locale: 'zh-CN' | 'en-US';
}

export interface PreviewResponse {
  id: number;
  code: string | null;
  reason?: string;
}

function answer(request: PreviewRequest): PreviewResponse {
  const workspace = new Blockly.Workspace();
  Blockly.Events.disable();
  try {
    applyBlockLanguage(request.locale);
    prepareBlocks();
    activePinOptions().activate(request.fqbn);
    // Loading cuts the chains of the state it is given: compare with a second copy.
    loadWorkspace(JSON.parse(request.serialized) as Record<string, unknown>, workspace);
    if (!sameState(saveWorkspace(workspace), JSON.parse(request.serialized))) {
      return { id: request.id, code: null, reason: 'snapshot-roundtrip-mismatch' };
    }
    return { id: request.id, code: createBoardGenerator(request.fqbn).workspaceToCode(workspace) };
  } catch (error) {
    return { id: request.id, code: null, reason: error instanceof Error ? error.message : String(error) };
  } finally {
    disposeWorkspace(workspace);
    Blockly.Events.enable();
  }
}

/**
 * The page keeps this worker for all its requests and uses only the answer to its latest one, so
 * requests that queued up behind a long generation are skipped for the newest.
 */
function answerLatest(post: (message: PreviewResponse) => void): (event: MessageEvent<PreviewRequest>) => void {
  let latest: PreviewRequest | null = null;
  return (event) => {
    latest = event.data;
    setTimeout(() => {
      const request = latest;
      latest = null;
      if (request) post(answer(request));
    });
  };
}

self.onmessage = answerLatest((message) => (self as unknown as { postMessage: (message: PreviewResponse) => void }).postMessage(message));
