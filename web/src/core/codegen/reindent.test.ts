import { describe, expect, it } from 'vitest';

import { reindent } from './reindent';

describe('re-indentation', () => {
  it('indents by brace depth, keeps preprocessor lines at column 0 and collapses blank runs', () => {
    const input = ['void f() {', '      if (a) {', 'x("{");', '    } else {', "c = '}';", '}', '  #if X', 'y(); // }', '}', '', '', '', 'class A {', 'public:', 'int v; /* { */', '};'].join('\n');
    expect(reindent(input)).toBe(
      ['void f() {', '  if (a) {', '    x("{");', '  } else {', "    c = '}';", '  }', '#if X', '  y(); // }', '}', '', 'class A {', 'public:', '  int v; /* { */', '};'].join('\n'),
    );
  });

  it('never indents below column 0', () => {
    expect(reindent('}\n}\nx();')).toBe('}\n}\nx();');
  });
});
