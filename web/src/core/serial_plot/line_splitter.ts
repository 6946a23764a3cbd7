// Received text cut into lines at CR, LF or CR LF, with bounds against endless lines and floods.

export const k_max_pending_line = 8192;
export const k_max_lines_per_chunk = 4000;

export class LineSplitter {
  private m_partial = '';
  private m_after_cr = false;
  private m_skipping = false;
  /** Lines discarded for being longer than the bound. */
  overlong = 0;
  /** Lines dropped because one chunk brought too many. */
  flooded = 0;

  /** Drops everything up to the next line end (after a pause or a port or baud change). */
  resync(): void {
    this.m_partial = '';
    this.m_skipping = true;
  }

  push(text: string): string[] {
    const lines: string[] = [];
    let from = 0;
    for (let index = 0; index < text.length; index += 1) {
      const character = text[index];
      if (character !== '\r' && character !== '\n') continue;
      const swallowed = character === '\n' && this.m_after_cr && index === from;
      this.m_after_cr = character === '\r';
      if (!swallowed) this.end_line(text.slice(from, index), lines);
      from = index + 1;
    }
    if (from < text.length) {
      this.m_after_cr = false;
      this.append(text.slice(from));
    }
    if (lines.length > k_max_lines_per_chunk) {
      this.flooded += lines.length - k_max_lines_per_chunk;
      return lines.slice(lines.length - k_max_lines_per_chunk);
    }
    return lines;
  }

  private append(piece: string): void {
    if (this.m_skipping) return;
    this.m_partial += piece;
    if (this.m_partial.length > k_max_pending_line) {
      this.overlong += 1;
      this.m_partial = '';
      this.m_skipping = true;
    }
  }

  private end_line(piece: string, lines: string[]): void {
    this.append(piece);
    if (!this.m_skipping) lines.push(this.m_partial);
    this.m_partial = '';
    this.m_skipping = false;
  }
}
