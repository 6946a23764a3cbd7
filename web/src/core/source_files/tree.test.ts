import { describe, expect, it } from 'vitest';
import { dropped_name, is_header, source_tree } from './tree';

describe('project source tree', () => {
  it('groups names into folders', () => {
    const tree = source_tree(['src/b/Two.h', 'Main.cpp', 'src/One.cpp', 'src/b/One.cpp']);
    expect(tree.files).toEqual(['Main.cpp']);
    expect(tree.folders.map((folder) => [folder.path, folder.files, folder.folders.map((inner) => [inner.path, inner.files])])).toEqual([
      ['src', ['src/One.cpp'], [['src/b', ['src/b/One.cpp', 'src/b/Two.h']]]],
    ]);
  });

  it('moves a dropped file into the folder, or nowhere when it is already there', () => {
    expect(dropped_name('src/a/Motor.cpp', 'src')).toBe('src/Motor.cpp');
    expect(dropped_name('src/Motor.cpp', '')).toBe('Motor.cpp');
    expect(dropped_name('src/Motor.cpp', 'src')).toBeNull();
  });

  it('knows header files by extension in any case', () => {
    expect(['a.H', 'b.hpp', 'c.TPP', 'd.inc'].every(is_header)).toBe(true);
    expect(['a.cpp', 'b.c', 'c.hpp.cpp', 'h'].some(is_header)).toBe(false);
  });
});
