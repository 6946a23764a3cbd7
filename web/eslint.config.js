// Lint rules that guard the layering: the pure core imports no React, DOM, bridge or block editor code; the blocks run
// headless, so they import no React, bridge or screen code either; the shared components talk to no shell
// and know no feature. And the page's texts: a text for a person is a key of the dictionaries
// (src/tools/person_texts.ts, bundled by `npm run build:tools`). And a board text is cut only by
// core/board_text: everywhere else reads its parsed parts.
import tseslint from 'typescript-eslint';
import { load_tool } from './scripts/tool-bundle.mjs';

const { interface_texts } = load_tool('person-texts');

const react = ['react', 'react-dom', 'react-dom/*', 'react-i18next'];
const bridge = ['**/bridge', '**/bridge/**'];
const screens = ['**/components/**', '**/features/**'];

// The files of one layer and the imports they must not make, each with its reason.
const layer = (files, refused, rules = {}) => ({
  files,
  languageOptions: { parser: tseslint.parser },
  rules: {
    'no-restricted-imports': ['error', { patterns: refused.map(([group, message]) => ({ group, message })) }],
    ...rules,
  },
});

const core = [
  [react, 'core stays free of React'],
  [bridge, 'core does not talk to the shell'],
  [[...screens, '**/theme', '**/storage'], 'core holds no screen or DOM code'],
];
const board_text = 'a board text is parsed by core/board_text; read its parts';
const boardCuts = {
  'no-restricted-syntax': [
    'error',
    ...["[arguments.0.value=':']", "[arguments.0.regex.pattern=':']"].map((selector) => ({ selector: `CallExpression[callee.property.name='split']${selector}`, message: board_text })),
    ...['name', 'property.name'].flatMap((receiver) => [
      `CallExpression[callee.property.name=/^(startsWith|endsWith)$/][callee.object.${receiver}=/fqbn|board/i][arguments.0.value=/:/]`,
      `CallExpression[callee.property.name=/^(test|exec)$/][callee.object.regex.pattern=/:/][arguments.0.${receiver}=/fqbn|board/i]`,
    ]).map((selector) => ({ selector, message: board_text })),
  ],
};
const coreGlobals = { 'no-restricted-globals': ['error', 'window', 'document', 'localStorage', 'navigator', 'location'] };

export default tseslint.config(
  { ignores: ['dist/**', 'scripts/dist/**', 'node_modules/**'] },
  layer(['src/core/**/*.ts'], [...core, [['**/blocks', '**/blocks/**'], 'core does not depend on the block editor']], coreGlobals),
  // A core test may check a text the block tools share with the core.
  layer(['src/core/**/*.test.ts'], core, coreGlobals),
  layer(
    ['src/blocks/**/*.ts'],
    [
      [react, 'blocks run headless, without React'],
      [bridge, 'blocks do not talk to the shell'],
      [screens, 'blocks hold no screen code'],
    ],
  ),
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser },
    plugins: { zarn: { rules: { 'interface-texts': interface_texts } } },
    // A function of the product holds one thing: past 150 lines it is split along what it holds.
    rules: { 'zarn/interface-texts': 'error', 'max-lines-per-function': ['error', { max: 150 }] },
  },
  { files: ['src/**/*.{ts,tsx}'], ignores: ['src/core/board_text/**'], languageOptions: { parser: tseslint.parser }, rules: boardCuts },
  layer(
    ['src/components/**/*.{ts,tsx}'],
    [
      [bridge, 'shared components do not talk to the shell'],
      [['**/features/**'], 'shared components know no feature'],
    ],
  ),
);
