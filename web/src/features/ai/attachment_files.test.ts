import * as Blockly from 'blockly/core';
import { describe, expect, it } from 'vitest';

import { build_redactor } from '../../core/ai/redaction';
import { workspace_fields } from './attachment_files';

Blockly.defineBlocksWithJsonArray([
  {
    type: 'redaction_test_wifi',
    message0: 'ssid %1 password %2 pin %3',
    args0: [
      { type: 'field_input', name: 'WIFI_SSID', text: '' },
      { type: 'input_value', name: 'PASSWORD' },
      { type: 'field_input', name: 'PIN', text: '' },
    ],
  },
  { type: 'redaction_test_text', message0: '%1', args0: [{ type: 'field_input', name: 'TEXT', text: '' }], output: null },
]);

describe('workspace_fields', () => {
  it('lets the redactor find secret fields and the blocks plugged into secret inputs', () => {
    const workspace = new Blockly.Workspace();
    Blockly.serialization.workspaces.load(
      {
        blocks: {
          blocks: [
            {
              type: 'redaction_test_wifi',
              fields: { WIFI_SSID: 'HomeNet', PIN: '13' },
              inputs: { PASSWORD: { block: { type: 'redaction_test_text', fields: { TEXT: 'hunter22' } } } },
            },
          ],
        },
      },
      workspace,
    );
    const redactor = build_redactor('', { known: [], mark: '[local path]' }, workspace_fields(workspace));
    expect(redactor.redact('join HomeNet with hunter22 on pin 13')).toBe('join __ZARN_PRIVATE_1__ with __ZARN_PRIVATE_2__ on pin 13');
    workspace.dispose();
  });
});
