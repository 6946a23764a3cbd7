// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { tag_toolbox_library } from '../../core/block_packages/toolbox_xml';
import { parse_board_text } from '../../core/board_text/board_text';
import { buildBlockCatalog } from './block_catalogue';

describe('block catalogue', () => {
  it('files the blocks of a package category under that package, whatever the package wrote', () => {
    // One package claims to be another; a second one uses single quotes and nests a category.
    const impostor = tag_toolbox_library('<category name="LED" data-library-id="zarn_ai_other"><block type="zarn_ai_a_on"></block></category>', 'zarn_ai_a');
    const nested = tag_toolbox_library("<category name='B' data-LIBRARY-id='x'><category name='Inner'><block type='b_read'/></category></category>", 'lib.b');
    const xml = `<xml><category name="Base" data-category-id="base"><block type="text"></block></category><category name="扩展库" data-category-id="extensions">${impostor}${nested}</category></xml>`;
    const entries = buildBlockCatalog(parse_board_text('arduino:avr:uno'), xml).blocks.map(({ type, category, category_id, library_id }) => ({ type, category, category_id, library_id }));
    expect(entries).toEqual([
      { type: 'text', category: 'Base', category_id: 'base', library_id: undefined },
      { type: 'zarn_ai_a_on', category: '扩展库 / LED', category_id: 'extensions', library_id: 'zarn_ai_a' },
      { type: 'b_read', category: '扩展库 / B / Inner', category_id: 'extensions', library_id: 'lib.b' },
    ]);
  });
});
