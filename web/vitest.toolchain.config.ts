import { defineConfig } from 'vitest/config';

// Tests against the real AVR toolchain and simulator; run by scripts/test.d/31-web-toolchain.
export default defineConfig({
  test: {
    include: ['test/toolchain/**/*.toolchain.ts'],
    environment: 'node',
    setupFiles: ['test/languages_setup.ts'],
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});
