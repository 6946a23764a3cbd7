import { cpSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The block library's sounds, cursors and sprites are served from /blockly/media/.
const blocklyMedia = {
  name: 'zarn-blockly-media',
  apply: 'build' as const,
  closeBundle() {
    const from = fileURLToPath(new URL('./node_modules/blockly/media', import.meta.url));
    const to = fileURLToPath(new URL('./dist/blockly/media', import.meta.url));
    cpSync(from, to, { recursive: true });
  },
};

// JSX goes through esbuild's automatic runtime; the UI needs no other transform.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: { outDir: 'dist', emptyOutDir: true, assetsDir: 'assets' },
  plugins: [blocklyMedia],
});
