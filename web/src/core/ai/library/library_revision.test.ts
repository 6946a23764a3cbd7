import { describe, expect, it } from 'vitest';

import { stage_library_segment } from './library_draft';
import { build_library_package } from './library_package';
import { k_bad_old_version, k_foreign_types, k_not_ai_library, k_not_revisable, revision_draft, type LibraryBundle } from './library_revision';
import { library_block, library_draft_fixture } from './library_test_support';

const target = { fqbn: 'arduino:avr:uno', board: 'arduino:avr:uno', architecture: 'avr' };

// The installed files of the fixture library with one header its block includes.
function bundle(): LibraryBundle {
  const draft = library_draft_fixture();
  const staged = stage_library_segment(draft, {
    blocks: [library_block(`${draft.id}_write`, { includes: { led: '#include "Led.h"' } })],
    files: [{ path: 'src/Led.h', content: `#pragma once // ${draft.id}` }],
  });
  return { packageId: draft.id, contentSha256: 'a'.repeat(64), files: build_library_package(staged, target, () => false).files };
}

describe('revision_draft', () => {
  it('copies the library under a new id with the next patch version, renamed sources and the old licence', () => {
    const old = bundle();
    const { draft, typeMap } = revision_draft(old, 'fedcba9876543210');
    expect(draft.id).toBe('zarn_ai_fedcba987654');
    expect(typeMap).toEqual({ [`${old.packageId}_write`]: 'zarn_ai_fedcba987654_write' });
    expect([draft.name, draft.version]).toEqual(['数字输出 修订版', '0.1.1']);
    expect(draft.readme.startsWith(`基于 ${old.packageId} v0.1.0 修订；原内容 SHA256 ${'a'.repeat(64)}。`)).toBe(true);
    expect(draft.files).toEqual({ 'src/zarn_ai_fedcba987654_Led.h': '#pragma once // zarn_ai_fedcba987654\n' });
    expect(draft.blocks[0].generator.includes).toEqual({ led: '#include "zarn_ai_fedcba987654_Led.h"' });
    expect(draft.blocks[0].documentation.fieldDescriptions).toEqual({ PIN: 'PIN', LEVEL: 'LEVEL' });
    expect(draft.origin).toMatchObject({ packageId: old.packageId, version: '0.1.0', licenseId: 'LicenseRef-User-Review' });
    // The revision builds again, with the old licence.
    expect(build_library_package(draft, target, () => false).files.LICENSE).toBe(old.files.LICENSE);
  });

  const edited = (change: (files: Record<string, string>) => void, packageId?: string): LibraryBundle => {
    const copy = bundle();
    change(copy.files);
    return { ...copy, packageId: packageId ?? copy.packageId };
  };
  it.each([
    ['a third-party library', edited(() => {}, 'acme.leds'), k_not_ai_library],
    ['a library without its generator', edited((files) => delete files['blocks/zarn-generator.json']), k_not_revisable],
    ['a block of another library', edited((files) => (files['blocks/blocks.json'] = '[{"type":"other_x"}]')), k_foreign_types],
    ['a version that is no version', edited((files) => (files['library.json'] = files['library.json'].replace('0.1.0', 'one'))), k_bad_old_version],
  ])('refuses %s', (_, input, text) => {
    expect(() => revision_draft(input, 'fedcba9876543210')).toThrow(text);
  });
});
