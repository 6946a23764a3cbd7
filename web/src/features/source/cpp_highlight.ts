// The application's C++ look shared by the source editor and the code preview: extra grammar style
// rules, the palette of each theme and the marking of all-caps constants.
import { cppLanguage } from '@codemirror/lang-cpp';
import { HighlightStyle, LanguageSupport, syntaxHighlighting, syntaxTree } from '@codemirror/language';
import { RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { oneDarkTheme } from '@codemirror/theme-one-dark';
import { styleTags, tags as t } from '@lezer/highlight';

const k_cpp = cppLanguage.configure({
  props: [
    styleTags({
      'PreprocDirective/Identifier': t.processingInstruction,
      'FunctionDeclarator/FieldIdentifier FunctionDeclarator/ScopedIdentifier/Identifier': t.function(t.definition(t.variableName)),
      'FieldExpression/FieldIdentifier': t.typeName,
    }),
  ],
});

/** C++ with the application's style rules. */
export function cpp(): LanguageSupport {
  return new LanguageSupport(k_cpp);
}

interface Palette {
  variable: string;
  type: string;
  function: string;
  keyword: string;
  literal: string;
  string: string;
  preprocessor: string;
  comment: string;
  operator: string;
}

const k_light: Palette = {
  variable: '#254e87',
  type: '#116a68',
  function: '#805009',
  keyword: '#793394',
  literal: '#96501a',
  string: '#97512d',
  preprocessor: '#962b63',
  comment: '#5b6c55',
  operator: '#535966',
};

const k_dark: Palette = {
  variable: '#a9cfff',
  type: '#73d5c5',
  function: '#f1cc80',
  keyword: '#dba7f1',
  literal: '#f7ae78',
  string: '#ecc097',
  preprocessor: '#ff9ec9',
  comment: '#a4b49b',
  operator: '#b3bac8',
};

function highlight_style(palette: Palette): HighlightStyle {
  return HighlightStyle.define([
    { tag: [t.variableName, t.propertyName], color: palette.variable },
    { tag: [t.typeName, t.className, t.namespace, t.derefOperator], color: palette.type },
    { tag: [t.function(t.variableName), t.function(t.propertyName), t.function(t.definition(t.variableName))], color: palette.function },
    { tag: [t.keyword, t.definitionKeyword, t.modifier, t.controlKeyword, t.operatorKeyword, t.self], color: palette.keyword },
    { tag: [t.bool, t.null, t.number, t.literal, t.atom], color: palette.literal },
    { tag: [t.string, t.special(t.string), t.character, t.escape], color: palette.string },
    { tag: [t.processingInstruction, t.meta, t.special(t.name)], color: palette.preprocessor },
    { tag: [t.comment, t.lineComment, t.blockComment], color: palette.comment, fontStyle: 'italic' },
    {
      tag: [t.operator, t.arithmeticOperator, t.logicOperator, t.bitwiseOperator, t.compareOperator, t.definitionOperator, t.updateOperator],
      color: palette.operator,
    },
  ]);
}

export const k_constant_class = 'zarn-cpp-constant';
const k_constant = /^[A-Z][A-Z0-9_]+$/;
const k_constant_mark = Decoration.mark({ class: k_constant_class });

function constant_marks(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  const tree = syntaxTree(view.state);
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter: (node) => {
        if (!/Identifier$/.test(node.name) || node.to - node.from < 2) return;
        if (k_constant.test(view.state.doc.sliceString(node.from, node.to))) builder.add(node.from, node.to, k_constant_mark);
      },
    });
  }
  return builder.finish();
}

/** Marks identifiers such as HIGH, LED_BUILTIN and A0 in the visible part of the document. */
export const constant_marker = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = constant_marks(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged || syntaxTree(update.startState) !== syntaxTree(update.state)) {
        this.decorations = constant_marks(update.view);
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

/** The palette of a theme; the constant colour beats every other highlight. */
export function palette(dark: boolean): Extension {
  const colours = dark ? k_dark : k_light;
  const constant = EditorView.theme({
    [`.${k_constant_class}, .${k_constant_class} *`]: { color: `${colours.preprocessor} !important` },
  });
  // One Dark lends its editor colours only: token colours are the palette's own.
  return [syntaxHighlighting(highlight_style(colours)), constant, dark ? oneDarkTheme : []];
}
