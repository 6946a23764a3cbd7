// Sizes of the workspace's resizable docks: what a stored value reads as and how far a drag may go.

export type ViewMode = 'simple' | 'engineering';

export const k_view_mode_key = 'zarn.workspace.viewMode';
export const k_health_dock_key = 'zarn_engineering_health_dock_width';
export const k_console_height_key = 'zarn_console_height_v2';
export const k_ai_panel_key = 'zarn_ai_panel_width_v2';

export const k_health_dock = { min: 280, max: 640, fallback: 350 } as const;
export const k_console_height = { min: 100, max: 3000, fallback: 168 } as const;
export const k_ai_panel = { min: 300, max: 720, fallback: 360 } as const;
export const k_code_dock_default = 340;
export const k_console_expanded_above = k_console_height.fallback + 20;
export const k_resize_step = 20;

export interface Range {
  min: number;
  max: number;
}

export function clamp(value: number, range: Range): number {
  return Math.min(range.max, Math.max(range.min, value));
}

export function read_view_mode(stored: unknown): ViewMode {
  return stored === 'engineering' ? 'engineering' : 'simple';
}

function read_number(stored: unknown, limits: { min: number; max: number; fallback: number }): number {
  if (typeof stored !== 'string' || stored.trim() === '') return limits.fallback;
  const value = Number(stored);
  return Number.isFinite(value) && value >= limits.min && value <= limits.max ? value : limits.fallback;
}

export function read_health_dock_width(stored: unknown): number {
  return read_number(stored, k_health_dock);
}

export function read_ai_panel_width(stored: unknown): number {
  return read_number(stored, k_ai_panel);
}

export function read_console_height(stored: unknown): number {
  return read_number(stored, k_console_height);
}

/** The generated-code dock's range beside a health dock of the given width. */
export function code_dock_range(main_width: number, health_width: number): Range {
  const available = main_width - health_width;
  const max = Math.max(0, Math.min(900, available - 360));
  return { min: Math.min(260, max), max };
}

// What the editing surface keeps beside an open AI panel: the file rail, the toolbox and a block
// canvas wide enough for setup and loop side by side.
export const k_surface_beside_ai = 720;

/** With the AI panel open the generated-code dock gives way, down to its minimum, before the panel does. */
export function code_range_beside_ai(main_width: number, code_range: Range): Range {
  return { min: code_range.min, max: Math.max(code_range.min, Math.min(code_range.max, main_width - k_surface_beside_ai - k_ai_panel.min)) };
}

/** Opening the AI panel hides the generated-code dock where even its minimum would leave the surface short. */
export function ai_panel_hides_code_dock(main_width: number, code_range: Range): boolean {
  return main_width - k_surface_beside_ai - k_ai_panel.min < code_range.min;
}

/** The AI panel's range beside a code dock drawn `code_width` wide (0 when closed): the surface keeps its room. */
export function ai_panel_range(main_width: number, code_width: number): Range {
  return { min: k_ai_panel.min, max: Math.max(k_ai_panel.min, Math.min(k_ai_panel.max, main_width - k_surface_beside_ai - code_width)) };
}

/** The health dock's drawn width: its stored width, at most 44 % of the window, never under 280. */
export function health_dock_drawn_width(width: number, window_width: number): number {
  return Math.max(k_health_dock.min, Math.min(width, 0.44 * window_width));
}

/** Opening the health dock in a narrow window hides the generated-code dock. */
export function health_dock_hides_code_dock(window_width: number): boolean {
  return window_width < 1180;
}

export function console_range(main_height: number): Range {
  const max = Math.max(120, main_height - 290);
  return { min: Math.min(140, max), max };
}

export function console_is_expanded(height: number): boolean {
  return height > k_console_expanded_above;
}

/** The console height after the expand button: back to the default when expanded, else a tall one. */
export function console_toggled_height(height: number, main_height: number): number {
  if (console_is_expanded(height)) return k_console_height.fallback;
  const { max } = console_range(main_height);
  return Math.min(max, Math.max(200, Math.min(0.42 * main_height, main_height - 395)));
}

export type ResizeKey = 'Home' | 'End' | 'ArrowLeft' | 'ArrowUp' | 'ArrowRight' | 'ArrowDown';

/** The size a key on a resize handle asks for; null for keys the handle ignores. */
export function size_for_key(key: string, size: number, range: Range): number | null {
  switch (key) {
    case 'Home':
      return range.min;
    case 'End':
      return range.max;
    case 'ArrowLeft':
    case 'ArrowUp':
      return clamp(size + k_resize_step, range);
    case 'ArrowRight':
    case 'ArrowDown':
      return clamp(size - k_resize_step, range);
    default:
      return null;
  }
}

/** The size during a drag: the start size plus the pointer's travel towards the dock's outer side. */
export function dragged_size(start_size: number, travel_outwards: number, range: Range): number {
  return clamp(start_size + travel_outwards, range);
}
