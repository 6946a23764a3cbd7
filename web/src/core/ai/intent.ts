// Why the AI panel was opened: the toolbar asks for new blocks, the block menu to edit or explain a
// block, a compile issue for a repair. The intent travels unchanged into the request's context.

import type { TextPick } from '../locale/locale';

export interface AiIntent {
  id: string;
  kind: 'generate' | 'edit' | 'explain' | 'repair' | 'library';
  blockId?: string;
  diagnostic?: string;
}

const k_prompts: Partial<Record<AiIntent['kind'], [string, string]>> = {
  repair: ['请分析这次编译错误，说明原因，并给出尽量小的积木修改方案。', 'Analyse this compile error, explain its cause, and propose the smallest block change that fixes it.'],
  explain: ['请解释选中的积木及其输入，说明执行顺序和用途。', 'Explain the selected block and its inputs: the order they run in and what they are for.'],
};

/** The prompt an intent fills in, in the page's language, or null when the user writes it. */
export function intent_prompt(intent: AiIntent, pick: TextPick): string | null {
  const prompt = k_prompts[intent.kind];
  return prompt ? pick(...prompt) : null;
}
