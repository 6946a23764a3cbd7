// The option menus of a board, read from the JSON text of the CLI's board details.

export interface BoardOptionValue {
  value: string;
  label: string;
  selected: boolean;
}

export interface BoardOption {
  option: string;
  label: string;
  values: BoardOptionValue[];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function records(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null) : [];
}

/** The `config_options` of the details; an empty text, bad JSON or a missing member give no options. */
export function read_board_options(details_text: string): BoardOption[] {
  let details: unknown = {};
  if (details_text.trim() !== '') {
    try {
      details = JSON.parse(details_text);
    } catch {
      return [];
    }
  }
  if (typeof details !== 'object' || details === null) return [];
  return board_option_menus((details as Record<string, unknown>).config_options);
}

/** Option menus from their raw form `{ option, option_label, values: [{ value, value_label, selected }] }`. */
export function board_option_menus(raw: unknown): BoardOption[] {
  return records(raw).flatMap((entry) => {
    const option = text(entry.option);
    if (option === '') return [];
    const values = records(entry.values)
      .map((value) => ({ value: text(value.value), label: text(value.value_label) || text(value.value), selected: value.selected === true }))
      .filter((value) => value.value !== '');
    return values.length === 0 ? [] : [{ option, label: text(entry.option_label) || option, values }];
  });
}

/** The value each option starts with: the selected one, else the first. */
export function default_option_values(options: readonly BoardOption[]): Record<string, string> {
  return Object.fromEntries(options.map((option) => [option.option, (option.values.find((value) => value.selected) ?? option.values[0]).value]));
}

