import { defineConfig } from 'vite';

// JSX goes through esbuild's automatic runtime; the UI needs no other transform.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: { outDir: 'dist', emptyOutDir: true, assetsDir: 'assets' },
});
