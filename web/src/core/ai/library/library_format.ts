// What the model reads before drafting a library: the format, a complete one-block example, the
// generator contract and the limits; one metadata section's shape on request.

export const k_unknown_section = '未知的库契约章节';
export const k_library_limits = '单段8积木/8文件，总共24积木/16源文件/240KB；禁止JavaScript、mutator、远程资源；不覆盖现有库；最多3次试编译；默认只声明当前板卡兼容。';

const k_sections: Record<string, unknown> = {
  hardware: {
    type: 'object',
    properties: {
      resources: { type: 'array', items: { type: 'object', properties: { kind: { type: 'string' }, description: { type: 'string' }, access: { type: 'string' }, exclusive: { type: 'boolean' }, source: { type: 'object' } } } },
      claims: { type: 'object' },
      notes: { type: 'array', items: { type: 'string' } },
    },
  },
  dependencies: { type: 'array', items: { type: 'object', properties: { kind: { type: 'string' }, id: { type: 'string' }, headers: { type: 'array', items: { type: 'string' } } } } },
  semantics: {
    type: 'object',
    properties: { purpose: { type: 'string' }, behavior: { type: 'string' }, side_effects: { type: 'array', items: { type: 'string' } }, concepts: { type: 'array', items: { type: 'string' } } },
  },
  constraints: {
    type: 'array',
    items: { type: 'object', properties: { id: { type: 'string' }, severity: { type: 'string' }, description: { type: 'string' }, message: { type: 'string' }, check: { type: 'object' } } },
  },
  examples: { type: 'array', items: { type: 'object', properties: { id: { type: 'string' }, title: { type: 'string' }, description: { type: 'string' }, expected_behavior: { type: 'string' } } } },
  errors: {
    type: 'array',
    items: { type: 'object', properties: { code: { type: 'string' }, severity: { type: 'string' }, message: { type: 'string' }, cause: { type: 'string' }, recovery: { type: 'string' } } },
  },
};

/** One documentation section's shape. */
export function library_format_section(section: unknown) {
  if (typeof section !== 'string' || !(section in k_sections)) throw new Error(k_unknown_section);
  return { section, schema: k_sections[section], $defs: {} };
}

/** The guide for the draft `id`. */
export function library_format_guide(id: string) {
  const write = `${id}_write`;
  return {
    id,
    typePrefix: `${id}_`,
    format: 'Zarn v2 metadata + Blockly JSON + zarn-generator v1',
    workflow: ['get_library_format', 'set_task_plan', 'stage_library（分段）', 'submit_library'],
    example: {
      name: '数字输出',
      description: '把一个引脚设为高或低电平',
      blocks: [
        {
          definition: {
            type: write,
            message0: '数字输出 引脚 %1 电平 %2',
            args0: [
              { type: 'field_number', name: 'PIN', value: 13 },
              { type: 'field_dropdown', name: 'LEVEL', options: [['高', 'HIGH'], ['低', 'LOW']] },
            ],
            previousStatement: null,
            nextStatement: null,
            colour: '#E05263',
          },
          generator: { type: write, kind: 'statement', template: 'digitalWrite({{field:PIN}}, {{field:LEVEL}});', setup: { pin: 'pinMode({{field:PIN}}, OUTPUT);' } },
          documentation: {
            description: '把引脚设为高或低电平',
            fieldDescriptions: { PIN: '输出引脚编号', LEVEL: '输出电平' },
            hardware: { resources: [{ kind: 'gpio', description: '输出引脚', access: 'write', exclusive: true, source: { kind: 'field', name: 'PIN' } }] },
          },
        },
      ],
    },
    generatorContract: {
      type: '与 definition.type 相同',
      kind: '"statement" 或 "expression"',
      template: '积木生成的 C++ 代码',
      order: '可选整数0–99，默认0',
      includes: { header: '#include <MyLibrary.h>' },
      declarations: { state: 'static int counter = 0;' },
      setup: { pin: 'pinMode({{field:PIN}}, OUTPUT);' },
      note: 'includes、declarations、setup 是对象（键: C++文本），不是列表。',
    },
    expressionExample: {
      definition: { type: `${id}_read`, message0: '读取 A0', output: 'Number' },
      generator: { type: `${id}_read`, kind: 'expression', template: 'analogRead(A0)' },
    },
    precision: '写明单位、取值范围与取整方式；换算放在生成规则里。',
    placeholders: ['{{field:NAME}}', '{{field_json:NAME}}', '{{value:NAME}}', '{{statement:NAME}}'],
    documents: ['semantics', 'fieldDescriptions', 'inputDescriptions', 'unit', 'dependencies', 'hardware', 'constraints', 'examples', 'errors'],
    sources: '共享代码放在一个带 include guard、名字唯一的头文件里；不要重复定义；不要暗中安装其他库。',
    limits: k_library_limits,
  };
}
