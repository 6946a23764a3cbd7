import type { Translate } from '../../i18n/i18n';
// Files a chat message carries: what the picker accepts, the limits per file, per message and per chat,
// and the summary that stands for an attachment wherever its content is not sent.

export interface Attachment {
  id: string;
  name: string;
  size: number;
  kind: 'image' | 'text';
  mime: string;
  content: string;
}

export interface AttachmentSummary {
  id: string;
  name: string;
  kind: Attachment['kind'];
  size: number;
}

const k_image_types: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp' };
const k_text_types: Record<string, string> = {
  txt: 'text/plain',
  md: 'text/markdown',
  log: 'text/plain',
  csv: 'text/csv',
  json: 'application/json',
  xml: 'application/xml',
  yaml: 'application/yaml',
  yml: 'application/yaml',
  ino: 'text/x-c++src',
  c: 'text/x-csrc',
  cpp: 'text/x-c++src',
  h: 'text/x-chdr',
  hpp: 'text/x-c++hdr',
  py: 'text/x-python',
  js: 'text/javascript',
  ts: 'text/plain',
  zarn: 'application/json',
  mix: 'application/json',
};
const k_convert_first = new Set(['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'zip']);

export const k_attachment_accept = ['png', 'jpg', 'jpeg', 'webp', ...Object.keys(k_text_types)].map((extension) => `.${extension}`).join(',');
export const k_max_attachments = 4;
export const k_max_image_file_bytes = 12 * 1024 * 1024;
export const k_max_image_pixels = 40_000_000;
export const k_max_image_side = 1600;
export const k_max_image_content = 1_050_000;
export const k_max_text_file_bytes = 384_000;
const k_max_message_bytes = 2_500_000;
const k_max_chat_bytes = 8 * 1024 * 1024;

export const k_attachment_only_prompt = '请结合所附资料协助当前工程。';

function extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** How a picked file is read, or the reason it is refused before reading. */
export function classify_file(name: string, size: number, t: Translate): { kind: 'image' | 'text'; mime: string } | { error: string } {
  const type = extension(name);
  if (k_image_types[type]) {
    return size > k_max_image_file_bytes ? { error: t('editor:attachments.anImageMayBeAt') } : { kind: 'image', mime: 'image/jpeg' };
  }
  if (k_text_types[type]) {
    return size > k_max_text_file_bytes ? { error: t('editor:attachments.aTextAttachmentMayBe') } : { kind: 'text', mime: k_text_types[type] };
  }
  if (k_convert_first.has(type)) return { error: t('editor:attachments.pdfOfficeAndZipFiles') };
  return { error: t('editor:attachments.unsupportedAttachmentType') };
}

/** The text of a file's bytes, refused unless it is strict UTF-8 without NUL characters. */
export function decode_text_file(bytes: Uint8Array, t: Translate): string | { error: string } {
  try {
    const text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: false }).decode(bytes);
    if (!text.includes('\0')) return text;
  } catch {
    // falls through to the refusal
  }
  return { error: t('editor:attachments.notUtf8TextConvert') };
}

/** The size an image is drawn at: its longer side at most 1,600 pixels. */
export function scaled_size(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, k_max_image_side / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export function content_bytes(attachments: readonly Attachment[]): number {
  const encoder = new TextEncoder();
  return attachments.reduce((sum, attachment) => sum + encoder.encode(attachment.content).length, 0);
}

/**
 * The refusal of adding files to the pending ones, or null. The chat's stored attachments and twice the
 * pending ones stay below the chat's limit, so a send never pushes the chat over it.
 */
export function check_pending(pending: readonly Attachment[], stored_bytes: number, t: Translate): string | null {
  if (pending.length > k_max_attachments) return t('editor:attachments.aMessageMayCarryAt');
  const bytes = content_bytes(pending);
  if (bytes > k_max_message_bytes) return t('editor:attachments.thisMessageSAttachmentsAre');
  if (stored_bytes + 2 * bytes > k_max_chat_bytes) return t('editor:attachments.thisChatSAttachmentsAre');
  return null;
}

export function summarise_attachment({ id, name, kind, size }: Attachment): AttachmentSummary {
  return { id, name, kind, size };
}
