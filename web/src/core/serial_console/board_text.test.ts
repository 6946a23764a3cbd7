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

  it('drops concealment in every form the terminal reads as concealment, and nothing else', () => {
    // What the board sends, and the styling the terminal gets (the text "x" follows each).
    const rows: Array<[string, string, string]> = [
      ['concealment with a sub-parameter', '8:0', ''],
      ['concealment with sub-parameters among styles', '1;8:1', '1'],
      ['concealment written with leading zeros', '008;1', '1'],
      ['concealment with an empty sub-parameter', '8:', ''],
      ['twice, either form', '8;8:2;31', '31'],
      ['after a colour in the colon form, which takes no further parameter', '38:5:1;8', '38:5:1'],
      ['after a palette colour in the semicolon form', '38;5;1;8', '38;5;1'],
      ['after a direct colour in the semicolon form', '48;2;1;2;3;8', '48;2;1;2;3'],
      ['after a colour whose form is given with sub-parameters', '38;5:9;8', '38;5:9'],
      ['8 as a palette index', '38;5;8', '38;5;8'],
      ['8 as a value of a direct colour', '38;2;8;8;8', '38;2;8;8;8'],
      ['8 taken as a colour argument of an unknown form', '38;7;8', '38;7;8'],
      ['8 as a sub-parameter of an underline', '4:8', '4:8'],
      ['8 as a sub-parameter of a reset', ':8', ':8'],
      ['28 reveals', '28', '28'],
      ['past the 32 parameters the terminal reads', `${'1;'.repeat(32)}8`, '1;'.repeat(31) + '1'],
    ];
    for (const [name, sent, kept] of rows) {
      expect(new BoardText().push(`${ESC}[${sent}mx`), name).toBe(`${kept === '' ? '' : `${ESC}[${kept}m`}x`);
    }
  });

  it("ends the board's styling with each of its lines", () => {
    const rows: Array<[string, string[], string]> = [
      ['a coloured line', [`${ESC}[31mred\nplain\n`], `${ESC}[31mred${ESC}[0m\nplain\n`],
      ['a line that resets itself needs no reset', [`${ESC}[31mred${ESC}[0m\n`], `${ESC}[31mred${ESC}[0m\n`],
      ['a line ended by CR, its LF in the next piece', [`${ESC}[1mbold\r`, '\nnext\n'], `${ESC}[1mbold${ESC}[0m\nnext\n`],
      ['styling left set in a piece without a line end', [`${ESC}[7mon`, ' and on\n'], `${ESC}[7mon and on${ESC}[0m\n`],
    ];
    for (const [name, pieces, shown] of rows) {
      const board = new BoardText();
      expect(pieces.map((piece) => board.push(piece)).join(''), name).toBe(shown);
    }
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

  it("starts the console's own lines and a cut line's end without the board's styling", () => {
    const feed = new TerminalFeed({ cap: 100_000, mode: 'text', timestamps: false, cut_mark: ' [cut]' });
    expect(feed.receive(`${ESC}[8:0;30;40mhidden`)).toBe(`${ESC}[30;40mhidden`);
    expect(feed.message('[System] Serial port disconnected')).toBe(`\x18${ESC}[0m\n[System] Serial port disconnected\n`);
    expect(feed.receive(`${ESC}[1m${'y'.repeat(9000)}`)).toBe(`${ESC}[1m${'y'.repeat(8188)} [cut]${ESC}[0m`);
    expect(feed.receive('y\nnext\n')).toBe('\nnext\n');
  });

  it('a pause ends the line in progress at its CR and drops the rest', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: false });
    expect(feed.receive('count=')).toBe('count=');
    expect(feed.hold('12\rcount=13\r')).toBe('12\n');
    expect(feed.hold('count=14\r')).toBe('');
  });
});
