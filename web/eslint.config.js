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
// A board is decoded once where its text enters the page (the pick, a project file, the core's answers, a stored
// setting, a tool's command line) and passed typed; the files below still read texts and the list only shrinks.
// Elsewhere importing a board-text reader fails.
const boardTextReaders = [
  'src/core/ai/behavior/simulation.ts',
  'src/core/boards/board_manager.ts',
  'src/core/boards/builtin_pins.ts',
  'src/core/boards/catalogue.ts',
  'src/core/boards/passport_view.ts',
  'src/core/boards/pin_aliases.ts',
  'src/core/boards/resources/avr_models.ts',
  'src/core/boards/resources/workspace_evaluation.ts',
  'src/core/compile_doctor/qualification.ts',
  'src/core/dashboard/project_list.ts',
  'src/core/export/acceptance_report.ts',
  'src/core/last_working/version_compare.ts',
  'src/core/recovery/recovery_state.ts',
  'src/core/silent_precompile/target_preproof.ts',
  'src/features/boards/hardware_context.tsx',
  'src/features/build_report/resource_panel.tsx',
  'src/features/workspace/use_project_loading.ts',
  'src/tools/generate_sketch.ts',
];
const boardReaders = {
  'no-restricted-syntax': [
    ...boardCuts['no-restricted-syntax'],
    {
      selector: 'ImportSpecifier[imported.name=/^(parse_board_text|base_of_board_text|platform_of_board_text|same_base_board_text)$/]',
      message: 'a board is decoded where its text enters the page; take the typed board (BoardText) instead',
    },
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
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/core/board_text/**', 'src/**/*.test.{ts,tsx}', ...boardTextReaders],
    languageOptions: { parser: tseslint.parser },
    rules: boardReaders,
  },
  layer(
    ['src/components/**/*.{ts,tsx}'],
    [
      [bridge, 'shared components do not talk to the shell'],
      [['**/features/**'], 'shared components know no feature'],
    ],
  ),
);
