// The state an image preview field holds: a JSON text, or a bare path from older packages.
import { t } from '../../i18n/i18n';

function is_path_like(text: string): boolean {
  return /[\\/]/.test(text) || /^[A-Za-z]:/.test(text) || /\.(png|jpe?g|bmp|gif|webp)$/i.test(text);
}

function base_name(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).at(-1) ?? '';
}

/** The name of the image a field value holds; '' when it holds none (any other text, such as an invitation). */
export function image_preview_label(value: string): string {
  const text = value.trim();
  try {
    const state = JSON.parse(text) as { fileName?: unknown; filePath?: unknown } | null;
    if (state && typeof state === 'object') {
      const name = typeof state.fileName === 'string' && state.fileName !== '' ? state.fileName : typeof state.filePath === 'string' ? base_name(state.filePath) : '';
      return name;
    }
  } catch {
    // Not JSON: a bare path names its image.
  }
  return is_path_like(text) ? base_name(text) : '';
}

/** What an image block holds: the picked file, its size and place on the screen, and the screen. */
export interface ImageState {
  filePath: string;
  fileName: string;
  width: number;
  height: number;
  x: number;
  y: number;
  screenWidth: number;
  screenHeight: number;
  rotation: number;
  imageData: string;
}

const bounded = (value: unknown, low: number, high: number, fallback: number) => {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? Math.min(high, Math.max(low, Math.round(number))) : fallback;
};

/** A state with every number rounded into its bounds; what is missing takes its default. */
export function image_state(value: Partial<Record<keyof ImageState, unknown>> = {}): ImageState {
  const path = typeof value.filePath === 'string' ? value.filePath : '';
  const rotation = bounded(value.rotation, 0, 270, 0);
  return {
    filePath: path,
    fileName: typeof value.fileName === 'string' && value.fileName !== '' ? value.fileName : base_name(path),
    width: bounded(value.width, 1, 4096, 32),
    height: bounded(value.height, 1, 4096, 32),
    x: bounded(value.x, -4096, 4096, 0),
    y: bounded(value.y, -4096, 4096, 0),
    screenWidth: bounded(value.screenWidth, 1, 4096, 320),
    screenHeight: bounded(value.screenHeight, 1, 4096, 240),
    rotation: Math.round(rotation / 90) * 90,
    imageData: typeof value.imageData === 'string' ? value.imageData : '',
  };
}

/** The state a field value holds: its JSON, or a bare path from older packages; null for no image. */
export function read_image_state(value: string): ImageState | null {
  const text = value.trim();
  if (text === '') return null;
  try {
    const parsed = JSON.parse(text) as unknown;
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? image_state(parsed as Record<string, unknown>) : null;
  } catch {
    return is_path_like(text) ? image_state({ filePath: text }) : null;
  }
}

/** The preview's scale and size: the screen fitted into 260 by 180 pixels, at least 40 by 30. */
export function preview_geometry(state: ImageState): { scale: number; width: number; height: number } {
  const scale = Math.min(260 / state.screenWidth, 180 / state.screenHeight);
  return { scale, width: Math.max(40, Math.round(state.screenWidth * scale)), height: Math.max(30, Math.round(state.screenHeight * scale)) };
}

export const k_image_file_limit = 16 * 1024 * 1024;
const k_image_memory_limit = 64 * 1024 * 1024;
const k_cache_memory_limit = 128 * 1024 * 1024;
const k_cache_images = 64;

/** Why an image file cannot be picked; null when it may. */
export function image_file_error(size: number): string | null {
  return size > k_image_file_limit ? t('editor:imagePreview.fileTooLarge', { size }) : null;
}

/**
 * The decoded images of the page, bounded in count and memory; room is made only from images no
 * workspace block refers to, so generated code never loses an image it uses.
 */
export class ImageCache<Image> {
  private readonly images = new Map<string, { image: Image; bytes: number }>();

  get(key: string): Image | undefined {
    return this.images.get(key)?.image;
  }

  put(key: string, image: Image, width: number, height: number, inUse: ReadonlySet<string>): void {
    const bytes = width * height * 4;
    if (bytes > k_image_memory_limit) {
      throw new Error(t('editor:imagePreview.memoryTooLarge', { size: bytes }));
    }
    this.images.delete(key);
    const fits = () => this.images.size < k_cache_images && this.used() + bytes <= k_cache_memory_limit;
    for (const held of [...this.images.keys()]) {
      if (fits()) break;
      if (!inUse.has(held)) this.images.delete(held);
    }
    if (!fits()) {
      throw new Error(t('editor:imagePreview.cacheFull'));
    }
    this.images.set(key, { image, bytes });
  }

  clear(): void {
    this.images.clear();
  }

  private used(): number {
    let total = 0;
    for (const { bytes } of this.images.values()) total += bytes;
    return total;
  }
}
