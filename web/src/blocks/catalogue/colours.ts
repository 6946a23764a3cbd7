// Colours of the block catalogue.

/** Named colours of categories and their blocks. */
export const k_colours = {
  time: '#D9822B',
  logic: '#4A7BD0',
  loops: '#2E9E6B',
  serial: '#3B6FD4',
  math: '#6C9A32',
  variables: '#B84A8C',
  text: '#26948B',
  arrays: '#6F5CC4',
  functions: '#8158C7',
} as const;

export const k_pin_hue = 180;
export const k_servo_hue = 190;
export const k_wifi_hue = 230;
export const k_include_colour = '#4F6D8A';
export const k_comment_colour = '#64748B';
export const k_global_defs_colour = '#4E6582';
export const k_setup_colour = '#D97706';
export const k_extensions_colour = '#0F766E';
export const k_procedure_style = 'procedure_blocks';
