import { cpSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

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

// JSX goes through esbuild's automatic runtime; the UI needs no other transform. The picker the core
// serves in browser mode is a page of its own.
const page = (name: string) => fileURLToPath(new URL(`./${name}`, import.meta.url));
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    rollupOptions: { input: { main: page('index.html'), picker: page('picker.html') } },
  },
  plugins: [blocklyMedia()],
});
