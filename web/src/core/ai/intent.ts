// Why the AI panel was opened: the toolbar asks for new blocks, the block menu to edit or explain a
// block, a compile issue for a repair. The intent travels unchanged into the request's context.

export interface AiIntent {
  id: string;
  kind: 'generate' | 'edit' | 'explain' | 'repair' | 'library';
  blockId?: string;
  diagnostic?: string;
}

const k_prompts: Partial<Record<AiIntent['kind'], string>> = {
  repair: '请分析这次编译错误，说明原因，并给出尽量小的积木修改方案。',
  explain: '请解释选中的积木及其输入，说明执行顺序和用途。',
};

/** The prompt an intent fills in, or null when the user writes it. */
export function intent_prompt(intent: AiIntent): string | null {
  return k_prompts[intent.kind] ?? null;
}
