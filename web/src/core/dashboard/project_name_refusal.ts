// Why the core refused a project name, said so that the user can mend it: the core's name rule gives one
// text for every name that is no safe single file name; the page names what in the name it refuses.
import type { Translate } from '../../i18n/i18n';

/** The core's refusal of a name that is no safe single file name. */
export const k_unsafe_name_refusal = 'Project name must be a safe single filename without path separators';

// What the core refuses in a name besides control characters.
const k_refused_characters = '"*/:<>?\\|';

function is_control(code: number): boolean {
  return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

/** The refusal `text` of `name`, naming the first character (or the ending) it refuses; any other text as it is. */
export function name_refusal_text(text: string, name: string, t: Translate): string {
  if (text !== k_unsafe_name_refusal) return text;
  for (const character of name) {
    const code = character.codePointAt(0)!;
    if (k_refused_characters.includes(character)) return t('common:projectNames.refusedCharacter', { character });
    if (is_control(code)) return t('common:projectNames.refusedControl', { code: `U+${code.toString(16).toUpperCase().padStart(4, '0')}` });
  }
  return name.endsWith('.') ? t('common:projectNames.refusedFullStop') : text;
}
