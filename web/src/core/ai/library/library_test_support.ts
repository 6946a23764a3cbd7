// Test support: a draft with one statement block, and blocks of any type for it.
import { new_library_draft, type LibraryBlock, type LibraryDraft, type LibraryRuleInput } from './library_draft';

export function library_block(type: string, rule: Partial<Omit<LibraryRuleInput, 'kind'>> & { kind?: string } = {}): LibraryBlock {
  return {
    definition: {
      type,
      message0: '输出 %1 %2',
      args0: [
        { type: 'field_number', name: 'PIN', value: 13 },
        { type: 'field_dropdown', name: 'LEVEL', options: [['高', 'HIGH'], ['低', 'LOW']] },
      ],
      previousStatement: null,
      nextStatement: null,
    },
    generator: { type, kind: 'statement', template: 'digitalWrite({{field:PIN}}, {{field:LEVEL}});', setup: { pin: 'pinMode({{field:PIN}}, OUTPUT);' }, ...rule } as LibraryRuleInput,
    documentation: { description: '输出电平' },
  };
}

export function library_draft_fixture(): LibraryDraft {
  const draft = new_library_draft('0123456789ab-cdef');
  return { ...draft, name: '数字输出', description: '引脚电平', blocks: [library_block(`${draft.id}_write`)] };
}
