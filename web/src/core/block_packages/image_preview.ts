// The state an image preview field holds: a JSON text, or a bare path from older packages.

export const k_image_placeholder = '点击选择图片文件';

function is_path_like(text: string): boolean {
  return /[\\/]/.test(text) || /^[A-Za-z]:/.test(text) || /\.(png|jpe?g|bmp|gif|webp)$/i.test(text);
}

function base_name(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).at(-1) ?? '';
}

/** What the field shows: the image's file name, else the invitation to pick one. */
export function image_preview_label(value: string): string {
  const text = value.trim();
  if (text === '' || text === k_image_placeholder) return k_image_placeholder;
  try {
    const state = JSON.parse(text) as { fileName?: unknown; filePath?: unknown } | null;
    if (state && typeof state === 'object') {
      const name = typeof state.fileName === 'string' && state.fileName !== '' ? state.fileName : typeof state.filePath === 'string' ? base_name(state.filePath) : '';
      return name || k_image_placeholder;
    }
  } catch {
    // Not JSON: a bare path names its image.
  }
  return is_path_like(text) ? base_name(text) || k_image_placeholder : k_image_placeholder;
}
