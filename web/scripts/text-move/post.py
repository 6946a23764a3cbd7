import re, sys, os
web = sys.argv[1]
p = os.path.join(web, 'src/i18n/i18n.ts'); s = open(p).read()
s = s.replace("import type { Translate } from './i18n';\n", "")
s = s.replace("  t,\n  resolve_ui_locale,", "  resolve_ui_locale,")
start = s.index('/** Chinese or English text by the given')
s = s[:start] + '''export type TextVars = Record<string, unknown>;
/** A text of the dictionaries by its key, with its values put in. */
export type Translate = (key: string, vars?: TextVars) => string;

/** The text of a key in the given language, or the page's. */
export function t(key: string, vars?: TextVars, locale?: unknown): string {
  if (!i18next.isInitialized) void init_i18n();
  return i18next.t(key, locale === undefined ? vars : { ...vars, lng: normalize_locale(locale) });
}

/** The texts of one language, whatever the page's. */
export function translator(locale: unknown): Translate {
  const lng = normalize_locale(locale);
  return (key, vars) => t(key, vars, lng);
}

export function is_english(language: unknown): boolean {
  return normalize_locale(language) === 'en-US';
}
'''
s = s.replace("import { initReactI18next, useTranslation } from 'react-i18next';", "import { initReactI18next } from 'react-i18next';")
open(p, 'w').write(s)
p = os.path.join(web, 'src/core/locale/locale.ts'); s = open(p).read()
s = re.sub(r"import type \{[^}]*\} from '../../i18n/i18n';\n", "", s)
s = re.sub(r"/\*\* The text of the chosen language.*\nexport type (TextPick|Translate) = Translate;\n", "", s)
s = re.sub(r"\n/\*\* Chinese text unless the language normalises to English. \*/\nexport function t\(.*?\n}\n", "\n", s, flags=re.S)
open(p, 'w').write(s)
p = os.path.join(web, 'src/i18n/i18n.ts'); s = open(p).read()
s = s.replace("export function is_english(", '''/** A document's own text in a translator's language (the page's unless given): the one place a bilingual pair is chosen between. */
export function document_text(zh: string, en: string, by: Translate = t): string {
  return is_english(by('common:language.code')) ? en : zh;
}

export function is_english(''')
open(p, 'w').write(s)
p = os.path.join(web, 'src/core/compile_doctor/log_text.ts'); s = open(p).read()
old = '''/** Chinese or English by the language flag. */
export function bilingual(english: boolean, zh: string, en: string): string {
  return english ? en : zh;
}'''
assert old in s
s = s.replace(old, '''/** A text of the dictionaries in English or Chinese by the language flag. */
export function bilingual(english: boolean, key: string, vars?: TextVars): string {
  return t(key, vars, english ? 'en-US' : 'zh-CN');
}''')
lines = s.split('\n')
i = next(k for k, l in enumerate(lines) if not l.startswith('//'))
lines.insert(i, "import { t, type TextVars } from '../../i18n/i18n';")
open(p, 'w').write('\n'.join(lines))

# Hosts the tests build name their translator as the services do.
for root, _, names in os.walk(os.path.join(web, 'src')):
    for name in names:
        if re.search(r"\.test\.tsx?$", name):
            path = os.path.join(root, name); text = open(path).read()
            new = re.sub(r"\bpick: ", "t: ", text)
            if new != text: open(path, 'w').write(new)
p = os.path.join(web, 'src/core/locale/locale.test.ts'); s = open(p).read()
s = s.replace("  t,\n", "", 1)
s = re.sub(r"\ndescribe\('pick_text', \(\) => \{.*?\n\}\);\n", "\n", s, flags=re.S)
open(p, 'w').write(s)
p = os.path.join(web, 'src/i18n/i18n.ts'); s = open(p).read()
old = '''function mark_document(locale: string): void {
  document.documentElement.lang = locale;'''
assert old in s
s = s.replace(old, '''function mark_document(locale: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.lang = locale;''')
old = "  return resolve_ui_locale(read_setting(k_ui_locale_key), navigator.languages ?? [navigator.language]);"
assert old in s
s = s.replace(old, "  const preferred = typeof navigator === 'undefined' ? [] : (navigator.languages ?? [navigator.language]);\n  return resolve_ui_locale(read_setting(k_ui_locale_key), preferred);")
open(p, 'w').write(s)
