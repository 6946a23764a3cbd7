import type { Translate } from '../../i18n/i18n';
import type * as Blockly from 'blockly/core';

import { classify_file, decode_text_file, k_max_image_content, k_max_image_pixels, scaled_size, type Attachment } from '../../core/ai/attachments';
import type { BlockField } from '../../core/ai/redaction';
import { new_run_id } from '../../core/build_run/build_input';

const k_max_name_chars = 240;

async function image_content(file: File, t: Translate): Promise<string> {
  const unsupported = () => new Error(t('editor:attachmentFiles.onlyPngJpegOrWebp'));
  const bitmap = await createImageBitmap(file).catch(() => {
    throw unsupported();
  });
  try {
    if (bitmap.width * bitmap.height > k_max_image_pixels) throw new Error(t('editor:attachmentFiles.theImageHasTooMany'));
    const { width, height } = scaled_size(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d')!;
    // Transparent areas would turn black in a JPEG.
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(bitmap, 0, 0, width, height);
    let content = canvas.toDataURL('image/jpeg', 0.86);
    if (content.length > k_max_image_content) content = canvas.toDataURL('image/jpeg', 0.65);
    if (content.length > k_max_image_content) throw unsupported();
    return content;
  } finally {
    bitmap.close();
  }
}

/** A picked file as an attachment: images scaled and encoded as JPEG, texts as strict UTF-8. */
export async function read_attachment_file(file: File, t: Translate): Promise<Attachment> {
  const kind = classify_file(file.name, file.size, t);
  if ('error' in kind) throw new Error(kind.error);
  const base = { id: new_run_id(), name: Array.from(file.name).slice(0, k_max_name_chars).join(''), size: file.size, mime: kind.mime };
  if (kind.kind === 'image') return { ...base, kind: 'image', content: await image_content(file, t) };
  const text = decode_text_file(new Uint8Array(await file.arrayBuffer()), t);
  if (typeof text !== 'string') throw new Error(text.error);
  return { ...base, kind: 'text', content: text };
}

function named_fields(block: Blockly.Block, name_of: (field: Blockly.Field) => string): BlockField[] {
  return block.inputList.flatMap((input) =>
    input.fieldRow.filter((field) => field.name).map((field) => ({ name: name_of(field), value: String(field.getValue() ?? '') })),
  );
}

/**
 * Every named field of the workspace, for the redactor to pick the secret-looking ones. The fields of
 * blocks plugged below an input count under that input's name, so a text block in a PASSWORD input is
 * a secret too.
 */
export function workspace_fields(workspace: Blockly.Workspace | null): BlockField[] {
  if (!workspace) return [];
  return workspace.getAllBlocks(false).flatMap((block) => [
    ...named_fields(block, (field) => field.name!),
    ...block.inputList.flatMap((input) => {
      const target = input.connection?.targetBlock();
      if (!target) return [];
      return target.getDescendants(false).flatMap((inner) => named_fields(inner, () => input.name));
    }),
  ]);
}
