// A dictionary split into its key tree and its texts in the tree's order. The build ships the tree once
// and each language as a list of texts, so no language's chunk carries the keys again.

/** The key tree: a record per branch, 0 for a text. */
export interface Shape {
  [key: string]: Shape | 0;
}

interface Tree {
  [key: string]: Tree | string;
}

export function shape_of(tree: Tree): Shape {
  return Object.fromEntries(Object.entries(tree).map(([key, value]) => [key, typeof value === 'string' ? 0 : shape_of(value)]));
}

/** A tree's texts in the shape's order; a key of the shape the tree lacks is an error. */
export function texts_in(shape: Shape, tree: Tree, path = ''): string[] {
  return Object.entries(shape).flatMap(([key, branch]) => {
    const value = tree[key];
    const at = path ? `${path}.${key}` : key;
    if (branch === 0) {
      if (typeof value !== 'string') throw new Error(`no text at ${at}`);
      return [value];
    }
    if (typeof value !== 'object') throw new Error(`no branch at ${at}`);
    return texts_in(branch, value, at);
  });
}

/** The tree of texts listed in a shape's order. */
export function tree_of<T>(shape: Shape, texts: readonly string[]): T {
  let next = 0;
  const grow = (branch: Shape): Tree => Object.fromEntries(Object.entries(branch).map(([key, value]) => [key, value === 0 ? texts[next++] : grow(value)]));
  return grow(shape) as T;
}
