/**
 * The preview worker: generates the sketch of a large workspace off the
 * page's thread with its own copy of the blocks and the generator. It
 * answers null whenever it cannot reproduce the workspace exactly; the page
 * then generates on its own thread, so the text is always the same.
 */
import * as Blockly from 'blockly/core';

import { createBoardGenerator, prepareBlocks } from '../arduino';
import { text_of_board, type BoardText } from '../../core/board_text/board_text';
import { activePinOptions } from '../catalogue';
import { applyBlockLanguage } from '../language/block_language';
import { applyFieldChanges, disposeWorkspace, fieldChanges, loadWorkspace, sameState, saveWorkspace } from './chain_serialization';
import { WorkerXmlParser, WorkerXmlSerializer, k_worker_document } from './worker_xml';

Blockly.utils.xml.injectDependencies({
  document: k_worker_document as unknown as Document,
  DOMParser: WorkerXmlParser as unknown as typeof DOMParser,
  XMLSerializer: WorkerXmlSerializer as unknown as typeof XMLSerializer,
});

export interface PreviewRequest {
  id: number;
  serialized: string;
  /** Decoded where the page took it; a plain object, so it crosses to the worker as it is. */
  board: BoardText | null;
  locale: 'zh-CN' | 'en-US';
}

export interface PreviewResponse {
  id: number;
  code: string | null;
  reason?: string;
}

interface Loaded {
  workspace: Blockly.Workspace;
  state: Record<string, unknown>;
  fqbn: string;
  locale: PreviewRequest['locale'];
}

/**
 * Answers requests with the workspace of the previous one kept: when only field values changed
 * (the usual edit) they are set on it instead of building every block again. Whatever the way,
 * the workspace must save to exactly the received state before its code is used.
 */
function answerer(): (request: PreviewRequest) => PreviewResponse {
  let kept: Loaded | null = null;
  const drop = () => {
    if (kept) disposeWorkspace(kept.workspace);
    kept = null;
  };
  const load = (request: PreviewRequest, state: Record<string, unknown>): Loaded => {
    if (kept && kept.fqbn === text_of_board(request.board) && kept.locale === request.locale) {
      const changes = fieldChanges(kept.state, state);
      if (changes && applyFieldChanges(kept.workspace, changes)) return { ...kept, state };
    }
    drop();
    const workspace = new Blockly.Workspace();
    kept = { workspace, state, fqbn: text_of_board(request.board), locale: request.locale };
    loadWorkspace(state, workspace);
    return kept;
  };
  return (request) => {
    Blockly.Events.disable();
    try {
      applyBlockLanguage(request.locale);
      prepareBlocks();
      activePinOptions().activate(text_of_board(request.board));
      const state = JSON.parse(request.serialized) as Record<string, unknown>;
      kept = load(request, state);
      if (!sameState(saveWorkspace(kept.workspace), state)) {
        drop();
        return { id: request.id, code: null, reason: 'snapshot-roundtrip-mismatch' };
      }
      return { id: request.id, code: createBoardGenerator(request.board).workspaceToCode(kept.workspace) };
    } catch (error) {
      drop();
      return { id: request.id, code: null, reason: error instanceof Error ? error.message : String(error) };
    } finally {
      Blockly.Events.enable();
    }
  };
}

/**
 * The page keeps this worker for all its requests and uses only the answer to its latest one, so
 * requests that queued up behind a long generation are skipped for the newest.
 */
function answerLatest(post: (message: PreviewResponse) => void): (event: MessageEvent<PreviewRequest>) => void {
  const answer = answerer();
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
