import type { Translate } from '../../i18n/i18n';
// Why the AI panel was opened: the toolbar asks for new blocks, the block menu to edit or explain a
// block, a compile issue for a repair. The intent travels unchanged into the request's context.


export interface AiIntent {
  id: string;
  kind: 'generate' | 'edit' | 'explain' | 'repair' | 'library';
  blockId?: string;
  diagnostic?: string;
}

const k_prompts: Partial<Record<AiIntent['kind'], string>> = {
  repair: 'editor:intent.analyseThisCompileErrorExplain',
  explain: 'editor:intent.explainTheSelectedBlockAnd',
};

/** The prompt an intent fills in, in the page's language, or null when the user writes it. */
export function intent_prompt(intent: AiIntent, t: Translate): string | null {
  const prompt = k_prompts[intent.kind];
  return prompt ? t(prompt) : null;
}
