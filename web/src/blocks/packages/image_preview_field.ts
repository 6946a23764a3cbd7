/**
 * The image field of package blocks: a text field holding the image state as JSON, showing the file's
 * name; a click opens a panel to pick the image and place it on the display. Decoded images stay in
 * the page's bounded cache for the blocks that use them. The page registers the field by importing
 * this module; the code preview's worker, which carries no dictionary, never imports it.
 */
import * as Blockly from 'blockly/core';

import { t } from '../../i18n/i18n';
import type { ImageState } from '../../core/block_packages/image_preview';
import { ImageCache, image_file_error, image_preview_label, image_state, preview_geometry, read_image_state } from '../../core/block_packages/image_preview';

/** How the panel reaches image files: given by the application, which owns the shell. */
export interface ImageFiles {
  choose(extensions: string[]): Promise<string | null>;
  size(path: string): Promise<number>;
  read(path: string): Promise<Uint8Array>;
}

let image_files: ImageFiles | null = null;

export function provideImageFiles(source: ImageFiles): void {
  image_files = source;
}

const k_cache = new ImageCache<ImageBitmap>();
if (typeof window !== 'undefined') window.addEventListener('pagehide', () => k_cache.clear());

const k_copied = [
  ['width', 'WIDTH'],
  ['height', 'HEIGHT'],
  ['x', 'X'],
  ['y', 'Y'],
] as const;

function element<K extends keyof HTMLElementTagNameMap>(tag: K, attributes: Record<string, string> = {}, text = ''): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text) node.textContent = text;
  return node;
}

export class ImagePreviewField extends Blockly.FieldTextInput {
  static override fromJson(options: Record<string, unknown>): ImagePreviewField {
    const field = new ImagePreviewField(typeof options.value === 'string' ? options.value : '');
    field.setSpellcheck(false);
    return field;
  }

  protected override getText_(): string {
    return image_preview_label(String(this.getValue() ?? '')) || t('editor:imagePreview.chooseImage');
  }

  protected override showEditor_(): void {
    const block = this.getSourceBlock();
    if (!block || typeof document === 'undefined') return;
    Blockly.DropDownDiv.clearContent();
    Blockly.DropDownDiv.getContentDiv().appendChild(this.panel(read_image_state(String(this.getValue() ?? '')) ?? image_state()));
    Blockly.DropDownDiv.showPositionedByField(this);
  }

  /** Writes the state and copies its size and place into the block's own fields. */
  private store(state: ImageState | null): void {
    this.setValue(state ? JSON.stringify(state) : '');
    const block = this.getSourceBlock();
    if (!state || !block) return;
    for (const [key, name] of k_copied) block.getField(name)?.setValue(String(state[key]));
  }

  /** The images the blocks of this workspace use: what the cache must keep. */
  private inUse(): Set<string> {
    const workspace = this.getSourceBlock()?.workspace;
    const used = new Set<string>();
    for (const block of workspace?.getAllBlocks(false) ?? []) {
      for (const input of block.inputList) {
        for (const field of input.fieldRow) {
          if (field instanceof ImagePreviewField && field !== this) {
            const path = read_image_state(String(field.getValue() ?? ''))?.filePath;
            if (path) used.add(path);
          }
        }
      }
    }
    return used;
  }

  private panel(initial: ImageState): HTMLElement {
    let state = initial;
    const root = element('div', { 'data-zarn-role': 'image-preview-panel', style: 'min-width:420px;max-width:760px;padding:8px;display:grid;gap:6px' });
    const path = element('input', { 'data-zarn-role': 'image-preview-path', readonly: '', style: 'flex:1' });
    const open = element('button', { type: 'button' }, t('editor:imagePreview.open'));
    const error = element('p', { 'data-zarn-role': 'image-preview-error', style: 'color:#b91c1c;margin:0' });
    const preview = element('div', { 'data-zarn-role': 'image-preview-screen', style: 'position:relative;background:#111;overflow:hidden' });
    const numbers = new Map<keyof ImageState, HTMLInputElement | HTMLSelectElement>();
    const row = (label: string, ...nodes: HTMLElement[]) => {
      const line = element('div', { style: 'display:flex;gap:6px;align-items:center' });
      line.append(element('strong', {}, label), ...nodes);
      root.append(line);
    };
    const number = (key: keyof ImageState, label: string) => {
      const input = element('input', { type: 'number', 'data-zarn-image-state': key, style: 'width:72px' });
      numbers.set(key, input);
      const wrap = element('label', {}, `${label} `);
      wrap.append(input);
      return wrap;
    };
    const rotation = element('select', { 'data-zarn-image-state': 'rotation' });
    for (const degrees of [0, 90, 180, 270]) rotation.append(element('option', { value: String(degrees) }, `${degrees}°`));
    numbers.set('rotation', rotation);
    const show = () => {
      path.value = state.filePath;
      for (const [key, input] of numbers) input.value = String(state[key]);
      const { scale, width, height } = preview_geometry(state);
      preview.style.width = `${width}px`;
      preview.style.height = `${height}px`;
      preview.replaceChildren();
      const image = state.filePath ? k_cache.get(state.filePath) : undefined;
      if (image) {
        const canvas = element('canvas', { width: String(Math.max(1, Math.round(state.width * scale))), height: String(Math.max(1, Math.round(state.height * scale))) });
        canvas.style.cssText = `position:absolute;left:${Math.round(state.x * scale)}px;top:${Math.round(state.y * scale)}px`;
        canvas.getContext('2d')?.drawImage(image, 0, 0, canvas.width, canvas.height);
        preview.append(canvas);
      }
    };
    const change = (next: Partial<ImageState>) => {
      state = image_state({ ...state, ...next });
      this.store(state);
      show();
    };
    open.addEventListener('click', () => {
      void (async () => {
        error.textContent = '';
        if (!image_files) return;
        const file = await image_files.choose(['png', 'jpg', 'jpeg', 'bmp', 'gif', 'webp']);
        if (!file) return;
        try {
          const refused = image_file_error(await image_files.size(file));
          if (refused) throw new Error(refused);
          const bitmap = await createImageBitmap(new Blob([(await image_files.read(file)) as BlobPart]));
          k_cache.put(file, bitmap, bitmap.width, bitmap.height, this.inUse());
          change({ filePath: file, fileName: '', width: bitmap.width, height: bitmap.height });
        } catch (failure) {
          error.textContent = failure instanceof Error ? failure.message : String(failure);
        }
      })();
    });
    const clear = element('button', { type: 'button', 'data-zarn-role': 'image-preview-clear' }, t('editor:imagePreview.clear'));
    clear.addEventListener('click', () => {
      state = image_state();
      this.store(null);
      show();
    });
    row('', path, open);
    const [width, height] = [t('editor:imagePreview.width'), t('editor:imagePreview.height')];
    row(t('editor:imagePreview.imageSize'), number('width', width), number('height', height));
    row(t('editor:imagePreview.position'), number('x', 'X'), number('y', 'Y'));
    row(t('editor:imagePreview.screen'), number('screenWidth', width), number('screenHeight', height), rotation);
    row(t('editor:imagePreview.preview'), preview);
    root.append(error, clear);
    for (const [key, input] of numbers) input.addEventListener('change', () => change({ [key]: input.value }));
    show();
    return root;
  }
}

if (!Blockly.registry.hasItem(Blockly.registry.Type.FIELD, 'field_image_preview')) {
  Blockly.fieldRegistry.register('field_image_preview', ImagePreviewField as unknown as Parameters<typeof Blockly.fieldRegistry.register>[1]);
}
