import { t } from '../../i18n/i18n';
import * as Blockly from 'blockly/core';

import type { AiIntent } from '../../core/ai/intent';
import { new_run_id } from '../../core/build_run/build_input';

/** What the block menu asks of the window: its main workspace, and opening the panel with an intent. */
export interface AiMenuContext {
  workspace(): Blockly.Workspace | null;
  open(intent: AiIntent): void;
}

let menuContext: AiMenuContext | null = null;

const k_items: Array<{ id: string; kind: AiIntent['kind'] }> = [
  { id: 'zarnAiEditBlock', kind: 'edit' },
  { id: 'zarnAiExplainBlock', kind: 'explain' },
];

/** Registers the two AI items of the block menu once; the window that shows blocks gives the context. */
export function register_ai_block_menu(context: AiMenuContext): () => void {
  menuContext = context;
  for (const { id, kind } of k_items) {
    if (Blockly.ContextMenuRegistry.registry.getItem(id)) continue;
    Blockly.ContextMenuRegistry.registry.register({
      id,
      scopeType: Blockly.ContextMenuRegistry.ScopeType.BLOCK,
      weight: 30,
      displayText: () => t(`editor:aiBlockMenu.${kind}`),
      preconditionFn: (scope) => {
        const block = scope.block;
        return block && menuContext && block.workspace === menuContext.workspace() && !block.isInFlyout && !block.isShadow() ? 'enabled' : 'hidden';
      },
      callback: (scope) => {
        if (scope.block) menuContext?.open({ id: new_run_id(), kind, blockId: scope.block.id });
      },
    });
  }
  return () => {
    if (menuContext === context) menuContext = null;
  };
}
