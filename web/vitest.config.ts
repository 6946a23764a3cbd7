import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'test/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['test/languages_setup.ts'],
    // Toolchain tests compile real sketches; give them room.
    testTimeout: 120_000,
  },
});
