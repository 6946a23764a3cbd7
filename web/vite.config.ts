import { createHash } from 'node:crypto';
import { cpSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { defineConfig, type Plugin } from 'vite';
import { shape_of, texts_in, type Shape } from './src/i18n/dictionary_split';

// The block library's sounds, cursors and sprites are served from /blockly/media/.
const blocklyMedia = () => {
  let outDir = 'dist';
  return {
    name: 'zarn-blockly-media',
    apply: 'build' as const,
    configResolved(config: { root: string; build: { outDir: string } }) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const from = fileURLToPath(new URL('./node_modules/blockly/media', import.meta.url));
      cpSync(from, resolve(outDir, 'blockly/media'), { recursive: true });
    },
  };
};

// Each language's dictionary is built as its texts in the key tree's order, the tree a module they share;
// the Chinese one, first, is the tree (the dictionaries' type).
const k_dictionaries = [
  { locale: 'zh-CN', file: 'src/i18n/zh_cn.ts', name: 'zh_cn' },
  { locale: 'en-US', file: 'src/i18n/en_us.ts', name: 'en_us' },
];
const k_shape = 'virtual:dictionary_shape';
const dictionaries = (): Plugin => {
  const root = fileURLToPath(new URL('.', import.meta.url));
  const read = async ({ file, name }: (typeof k_dictionaries)[number]) => {
    const bundled = await build({ entryPoints: [resolve(root, file)], bundle: true, write: false, format: 'esm', logLevel: 'error' });
    const module = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`);
    return module[name];
  };
  // Read once a build: the tree, and each dictionary's texts in its order.
  let shape: Shape;
  let texts: string[][] = [];
  return {
    name: 'zarn-dictionaries',
    apply: 'build',
    async buildStart() {
      const trees = await Promise.all(k_dictionaries.map(read));
      shape = shape_of(trees[0]);
      texts = trees.map((tree) => texts_in(shape, tree));
    },
    resolveId: (id) => (id === k_shape ? `\0${k_shape}` : null),
    load: (id) => (id === `\0${k_shape}` ? `export default ${JSON.stringify(shape)};` : null),
    transform(_code, id) {
      const at = k_dictionaries.findIndex(({ file }) => id === resolve(root, file));
      if (at < 0) return null;
      const dictionary = k_dictionaries[at];
      const split = resolve(root, 'src/i18n/dictionary_split.ts');
      return `import { tree_of } from ${JSON.stringify(split)};\nimport shape from '${k_shape}';\nexport const ${dictionary.name} = tree_of(shape, ${JSON.stringify(texts[at])});\n`;
    },
  };
};

// The main page starts with a small script, run before its code, that preloads the dictionaries of the
// languages it starts in: the page's code asks for them only once it has run. The script is the page's own
// language choice (src/i18n/language_hint.ts) with each language's chunks put in.
const languageHint = (): Plugin => {
  const root = fileURLToPath(new URL('.', import.meta.url));
  let script: { fileName: string; source: string } | null = null;
  return {
    name: 'zarn-language-hint',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      async handler(_html, { filename, bundle }) {
        if (!bundle || !filename.endsWith('index.html')) return undefined;
        const chunks: Record<string, string[]> = {};
        for (const { locale, file } of k_dictionaries) {
          const chunk = Object.values(bundle).find((item) => item.type === 'chunk' && item.facadeModuleId === resolve(root, file));
          if (chunk?.type !== 'chunk') throw new Error(`no chunk of ${file}`);
          chunks[locale] = [chunk.fileName, ...chunk.imports].map((name) => `/${name}`);
        }
        const built = await build({
          entryPoints: [resolve(root, 'src/i18n/language_hint.ts')],
          bundle: true,
          minify: true,
          write: false,
          format: 'iife',
          define: { k_language_chunks: JSON.stringify(chunks) },
          logLevel: 'error',
        });
        const source = built.outputFiles[0].text;
        const hash = createHash('sha256').update(source).digest('base64url').slice(0, 8);
        script = { fileName: `assets/language_hint-${hash}.js`, source };
        return [{ tag: 'script', attrs: { src: `/${script.fileName}` }, injectTo: 'head' }];
      },
    },
    generateBundle() {
      if (script) this.emitFile({ type: 'asset', fileName: script.fileName, source: script.source });
    },
  };
};

// JSX goes through esbuild's automatic runtime; the UI needs no other transform. The picker and the
// questions the core serves in browser mode are pages of their own.
const page = (name: string) => fileURLToPath(new URL(`./${name}`, import.meta.url));
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    rollupOptions: { input: { main: page('index.html'), picker: page('picker.html'), confirm: page('confirm.html') } },
  },
  plugins: [blocklyMedia(), dictionaries(), languageHint()],
});
