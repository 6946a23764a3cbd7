// The user's notes as they enter the acceptance report: trimmed, bounded and with local paths, MAC
// addresses, e-mail addresses, credentials and Wi-Fi names hidden.

export const k_max_note_characters = 10_000;

const k_rules: [RegExp, string][] = [
  [/file:\/\/?[^\s"'<>]*/gi, '[本机路径已隐藏]'],
  [/\\\\[^\s\\/"'<>]+\\[^\s"'<>]*/g, '[本机路径已隐藏]'],
  [/\b[a-z]:[\\/][^\s"'<>]*/gi, '[本机路径已隐藏]'],
  [/\/(?:Users|home)\/[^\s"'<>]*/g, '[本机路径已隐藏]'],
  [/(?<![0-9a-f])(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}(?![0-9a-f])/gi, '[MAC 已隐藏]'],
  [/(?<![0-9a-f])(?:[0-9a-f]{4}\.){2}[0-9a-f]{4}(?![0-9a-f])/gi, '[MAC 已隐藏]'],
  [/(?<![0-9a-f])[0-9a-f]{12}(?![0-9a-f])/gi, '[MAC 已隐藏]'],
  [/[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,}/gi, '[邮箱已隐藏]'],
  [/\bbearer\s+[^\s]+/gi, 'Bearer [令牌已隐藏]'],
  [/\b(?:(?:api|access|auth)[_-]?(?:key|token)|token)\s*[:=：]\s*[^\s]+/gi, 'token: [令牌已隐藏]'],
  [/(?:\b(?:password|passwd|pwd)|密码)\s*[:=：]?\s*[^\s]+/gi, '密码: [口令已隐藏]'],
  [/\bssid\s*[:=：]?\s*[^\s]+/gi, 'SSID: [Wi-Fi 名称已隐藏]'],
];

/** The note as the report stores it; null when nothing is left. */
export function sanitize_note(text: string): string | null {
  let note = [...text.trim()].slice(0, k_max_note_characters).join('');
  for (const [pattern, replacement] of k_rules) note = note.replace(pattern, replacement);
  return note.trim() === '' ? null : note;
}
