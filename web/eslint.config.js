// Lint rules that guard the layering: the pure core imports no React, DOM or bridge code.
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/**', 'scripts/dist/**', 'node_modules/**'] },
  {
    files: ['src/core/**/*.ts'],
    languageOptions: { parser: tseslint.parser },
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { group: ['react', 'react-dom', 'react-dom/*', 'react-i18next'], message: 'core stays free of React' },
            { group: ['**/bridge', '**/bridge/**'], message: 'core does not talk to the shell' },
            { group: ['**/components/**', '**/features/**', '**/theme', '**/storage'], message: 'core holds no screen or DOM code' },
          ],
        },
      ],
      'no-restricted-globals': ['error', 'window', 'document', 'localStorage', 'navigator', 'location'],
    },
  },
);
