import { describe, expect, it } from 'vitest';
import { BoardText } from './board_text';
import { TerminalFeed } from './terminal_feed';

const ESC = '\x1b';

describe('BoardText', () => {
  it('lets the board style its text and move in its line, and drops everything that reaches further', () => {
    const rows: Array<[string, string, string]> = [
      ['plain text', 'count=1\n', 'count=1\n'],
      ['colours and bold', `${ESC}[1;31mred${ESC}[0m`, `${ESC}[1;31mred${ESC}[0m`],
      ['a reset without parameters', `${ESC}[m`, `${ESC}[m`],
      ['concealment alone', `${ESC}[8mhidden`, 'hidden'],
      ['concealment among styles', `${ESC}[1;8;32mtext`, `${ESC}[1;32mtext`],
      ['colour 8 of the palette is no concealment', `${ESC}[38;5;8mgrey${ESC}[48;2;8;8;8mdark`, `${ESC}[38;5;8mgrey${ESC}[48;2;8;8;8mdark`],
      ['movement within the line', `ab${ESC}[2D${ESC}[K${ESC}[3C${ESC}[10G\b\tc`, `ab${ESC}[2D${ESC}[K${ESC}[3C${ESC}[10G\b\tc`],
      ['erasing the screen', `${ESC}[2J${ESC}[Hafter`, 'after'],
      ['moving up and saving the cursor', `${ESC}[3A${ESC}7${ESC}8${ESC}[s${ESC}[uup`, 'up'],
      ['another character set', `${ESC}(0lqk${ESC}(B`, 'lqk'],
      ['the screen filled with E', `${ESC}#8x`, 'x'],
      ['a full reset', `${ESC}cstill`, 'still'],
      ['private modes: alternate screen, hidden cursor', `${ESC}[?1049h${ESC}[?25lshown`, 'shown'],
      ['a window title', `${ESC}]0;owned\x07title`, 'title'],
      ['a device control string to its terminator', `${ESC}Pq#0;2;0;0;0${ESC}\\after`, 'after'],
      ['a string cut by a line end leaves the line end', `${ESC}]0;never ends\nnext`, '\nnext'],
      ['a sequence broken by a control', `${ESC}[12\x01x`, 'x'],
      ['other controls and C1 controls', `a\x00\x07\x0b\x0c\x0e\x0f\x7f\u009b2Jb`, 'a2Jb'],
      ['CR, LF and CR LF each end one line', 'one\rtwo\nthree\r\nfour\n\nfive\r\r', 'one\ntwo\nthree\nfour\n\nfive\n\n'],
    ];
    for (const [name, board, shown] of rows) expect(new BoardText().push(board), name).toBe(shown);
  });

  it('keeps a sequence or a CR LF split between pieces whole', () => {
    const rows: Array<[string, string[], string]> = [
      ['a colour', [`${ESC}`, '[3', '1mred'], `${ESC}[31mred`],
      ['a clear', [`x${ESC}[`, '2', 'Jy'], 'xy'],
      ['a title', [`${ESC}]0;ti`, 'tle\x07done'], 'done'],
      ['CR then LF', ['a\r', '\nb'], 'a\nb'],
      ['CR then text', ['a\r', 'b'], 'a\nb'],
    ];
    for (const [name, pieces, shown] of rows) {
      const board = new BoardText();
      expect(pieces.map((piece) => board.push(piece)).join(''), name).toBe(shown);
    }
  });

  it('drops a sequence that never ends after its bound and shows what follows', () => {
    const board = new BoardText();
    expect(board.push(`${ESC}[${'1'.repeat(300)}`)).toBe('1'.repeat(300 - 254));
    expect(board.push(`${ESC}]${'t'.repeat(100)}`)).toBe('');
    expect(board.push(`${'t'.repeat(200)}xy`)).toBe(`${'t'.repeat(46)}xy`);
  });
});

describe('TerminalFeed with what a board prints', () => {
  it('shows lines that end in CR alone as lines of their own, and keeps the bytes as sent in the capture', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: false });
    expect(feed.receive(Array.from(new TextEncoder().encode(`a=1\rb=2\r${ESC}[2J${ESC}[8mc=3\r`)))).toBe('a=1\nb=2\nc=3\n');
    expect(feed.capture('text')).toBe(`a=1\rb=2\r${ESC}[2J${ESC}[8mc=3\r`);
    // Back from the hexadecimal view, the redraw shows the same.
    feed.set_options({ mode: 'hex' });
    expect(feed.set_options({ mode: 'text' })).toBe('a=1\nb=2\nc=3\n');
  });

  it('a pause ends the line in progress at its CR and drops the rest', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: false });
    expect(feed.receive('count=')).toBe('count=');
    expect(feed.hold('12\rcount=13\r')).toBe('12\n');
    expect(feed.hold('count=14\r')).toBe('');
  });
});
