import { describe, expect, it } from 'vitest';
import { capture_file, hex_export, k_dim_off, k_dim_on, OutputQueue, TerminalFeed, with_extension } from './terminal_feed';

const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
const at = new Date(2026, 0, 2, 3, 4, 5, 6);

describe('TerminalFeed', () => {
  it('decodes text, byte lists split inside a character, byte maps and other objects', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: false });
    const temperature = bytes('温度 21\n');
    expect(feed.receive(temperature.slice(0, 2))).toBe('');
    expect(feed.receive(temperature.slice(2))).toBe('温度 21\n');
    expect(feed.receive({ 0: 0x6f, 1: 0x6b })).toBe('ok');
    expect(feed.receive({ value: 'x' })).toBe('\n[JSON] {"value":"x"}\n');
    expect(feed.receive('plain\n')).toBe('plain\n');
  });

  it('shows binary garbage as replacement characters and keeps every byte in the capture', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: false });
    const shown = feed.receive([0xff, 0xfe, 0x41, 0xc3]);
    expect(shown).toBe('\ufffd\ufffdA');
    expect(feed.captured_bytes).toBe(4);
    expect(feed.capture('hex')).toBe('FF FE 41 C3');
  });

  it('keeps the capture within its cap, newest kept, also for a long line without a line end', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: false });
    for (let chunk = 0; chunk < 50; chunk += 1) feed.receive(Array(64).fill(0x30 + (chunk % 10)));
    feed.receive(bytes('END'));
    expect(feed.captured_bytes).toBe(1000);
    expect(feed.capture('text')).toHaveLength(1000);
    expect(feed.capture('text').endsWith('9'.repeat(64) + 'END')).toBe(true);
  });

  it('starts only new lines with a timestamp, also when a line arrives in pieces', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: true });
    const stamp = `${k_dim_on}03:04:05.006 -> ${k_dim_off}`;
    expect(feed.receive('count=', at)).toBe(`${stamp}count=`);
    expect(feed.receive('1\nco', at)).toBe(`1\n${stamp}co`);
    expect(feed.receive('unt=2\n', at)).toBe('unt=2\n');
    expect(feed.receive('\n', at)).toBe(`${stamp}\n`);
  });

  it('shows hexadecimal with a line break after each byte 10 and redraws from the capture on a switch', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'hex', timestamps: false });
    expect(feed.receive(bytes('A\nB'))).toBe('41 0A \n42 ');
    expect(feed.set_options({ mode: 'text' })).toBe('A\nB');
    expect(feed.set_options({ timestamps: true })).toBeNull();
    expect(feed.set_options({ mode: 'hex' })).toBe('41 0A \n42 ');
  });

  it('puts console messages on a line of their own, past any escape sequence the board left open', () => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: false });
    feed.receive('half\x1b');
    expect(feed.message('[系统] 串口已断开: gone')).toBe('\x18\n[系统] 串口已断开: gone\n');
    expect(feed.message('next')).toBe('\x18next\n');
  });
});

describe('TerminalFeed across a pause', () => {
  // Each step is a payload as the core sends it: shown ('run') or arriving while paused ('pause').
  // The terminal shows every line end as one LF; the capture keeps the board's own.
  const cases: { name: string; steps: ['run' | 'pause', string][]; shown: string; captured?: string }[] = [
    {
      name: 'a pause inside a line finishes that line and skips the one it cuts at its end',
      steps: [['run', '25300\r\n253'], ['pause', '01\r\n25302\r\n253'], ['run', '03\r\n25304\r\n']],
      shown: '25300\n25301\n25304\n',
      captured: '25300\r\n25301\r\n25304\r\n',
    },
    { name: 'a pause that ends on a line end resumes with the next line', steps: [['run', '1\n'], ['pause', '2\n3\n'], ['run', '4\n']], shown: '1\n4\n' },
    {
      name: 'a CR LF split between payloads stays one line end, shown or dropped',
      steps: [['run', '1\r\n2\r'], ['pause', '\n3\r'], ['pause', '\n4'], ['run', '5\r'], ['run', '\n6\r\n']],
      shown: '1\n2\n6\n',
      captured: '1\r\n2\r\n6\r\n',
    },
    {
      name: 'a line cut across several paused payloads stays out',
      steps: [['run', '10\n'], ['pause', '1'], ['pause', '1\n1'], ['pause', '2'], ['run', '\n13\n']],
      shown: '10\n13\n',
    },
    { name: 'the rest of a cut line that arrives in pieces after the pause stays out', steps: [['run', '7\n'], ['pause', '8\n9'], ['run', '9'], ['run', '9\n10\n']], shown: '7\n10\n' },
    { name: 'a line in progress is finished over several paused payloads', steps: [['run', 'ab'], ['pause', 'cd'], ['pause', 'e\nf'], ['run', 'g\nh\n']], shown: 'abcde\nh\n' },
  ];
  it.each(cases)('$name', ({ steps, shown, captured }) => {
    const feed = new TerminalFeed({ cap: 1000, mode: 'text', timestamps: false });
    const written = steps.map(([state, text]) => (state === 'run' ? feed.receive(bytes(text)) : feed.hold(bytes(text)))).join('');
    expect(written).toBe(shown);
    expect(feed.capture('text')).toBe(captured ?? shown);
  });
});

describe('OutputQueue', () => {
  it('keeps only the newest characters up to its cap', () => {
    const queue = new OutputQueue(10);
    for (let index = 0; index < 100; index += 1) queue.push(`${index % 10}`);
    expect(queue.take()).toBe('0123456789');
    expect(queue.empty).toBe(true);
  });
});

describe('capture export', () => {
  it('writes 16 byte values per line', () => {
    expect(hex_export(Uint8Array.from({ length: 18 }, (_, index) => index))).toBe(
      '00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n10 11',
    );
  });

  it('proposes a stamped name and appends the default extension when none of the offered ones is given', () => {
    expect(capture_file('text', at)).toEqual({ name: 'Zarn-serial-20260102-030405.log', extensions: ['log', 'txt'] });
    expect(capture_file('hex', at).name).toBe('Zarn-serial-20260102-030405.hex');
    expect(with_extension('/tmp/out', ['hex', 'txt'])).toBe('/tmp/out.hex');
    expect(with_extension('/tmp/out.TXT', ['log', 'txt'])).toBe('/tmp/out.TXT');
    expect(with_extension('/tmp/out.csv', ['log', 'txt'])).toBe('/tmp/out.csv.log');
  });
});

describe('OutputQueue under a flood', () => {
  const lines = (from: number, count: number) => Array.from({ length: count }, (_, index) => `line ${from + index}\n`).join('');
  it.each([
    // cap, what arrives, limit of one take, expected batch, lines dropped
    ['whole lines fit', 100, [lines(0, 3)], Infinity, lines(0, 3), 0],
    ['the oldest whole lines go, counted', 20, [lines(0, 5)], Infinity, lines(3, 2), 3],
    ['a drop never leaves a line joined from two', 16, ['line 0\nline 1\nline 2\n'], Infinity, 'line 1\nline 2\n', 1],
    ['a batch ends after a line end within its limit', 100, [lines(0, 3)], 15, 'line 0\nline 1\n', 0],
    ['a batch without a line end in reach is cut at its limit', 100, ['abcdefghij'], 4, 'abcd', 0],
  ])('%s', (_name, cap, pushed, limit, batch, dropped) => {
    const queue = new OutputQueue(cap);
    for (const text of pushed) queue.push(text);
    expect(queue.take(limit)).toBe(batch);
    expect(queue.take_dropped()).toBe(dropped);
  });

  it.each([
    // cap, pieces pushed between takes, then what each take_dropped() and take() gave
    ['a line partly handed out ends first, then the drop is told', 20, ['line 0\nline 1\nli', 'ne 2\nline 3\nline 4\nline 5\n'], [[0, 'line 0\nline 1\nli'], [0, 'ne 2\n'], [1, 'line 4\nline 5\n']]],
    ['a console message ends the partly shown line', 12, ['count', '\x18\nmsg\n' + lines(0, 3)], [[0, 'count'], [0, '\x18\n'], [3, 'line 2\n']]],
    ['a batch that ended a line keeps the plain drop', 20, [lines(0, 2), lines(2, 4)], [[0, lines(0, 2)], [2, lines(4, 2)]]],
  ])('%s', (_name, cap, pushed, expected) => {
    const queue = new OutputQueue(cap);
    const taken: [number, string][] = [];
    for (const [index, step] of expected.entries()) {
      if (pushed[index] !== undefined) queue.push(pushed[index]);
      taken.push([queue.take_dropped(), queue.take()]);
      expect(taken.at(-1), `take ${index}`).toEqual(step);
    }
    expect(queue.empty).toBe(true);
  });

  it('holds the newest output of an endless flood within its cap and hands out the rest in order', () => {
    const queue = new OutputQueue(1000);
    for (let chunk = 0; chunk < 1000; chunk += 1) queue.push(lines(chunk * 10, 10));
    let taken = '';
    while (!queue.empty) taken += queue.take(300);
    expect(taken.length).toBeLessThanOrEqual(1000);
    const numbers = taken.trimEnd().split('\n').map((line) => Number(/^line (\d+)$/.exec(line)![1]));
    expect(numbers.at(-1)).toBe(9999);
    expect(numbers.every((value, index) => index === 0 || value === numbers[index - 1] + 1)).toBe(true);
    expect(queue.take_dropped() + numbers.length).toBe(10_000);
  });
});

describe('TerminalFeed line bound', () => {
  const cut = ' [cut]';
  it.each([
    ['a line at the bound stays whole', ['x'.repeat(8192) + '\n'], 'x'.repeat(8192) + '\n', 0],
    ['a longer line is cut and marked, the rest up to its end left out', ['y'.repeat(8193) + '\nnext\n'], 'y'.repeat(8192) + cut + '\nnext\n', 1],
    ['a line that grows past the bound over many chunks', [...Array(20).fill('z'.repeat(500)), 'end\n'], 'z'.repeat(8192) + cut + '\n', 1],
    ['a 1,000,000-character line', ['w'.repeat(1_000_000), '\nafter\n'], 'w'.repeat(8192) + cut + '\nafter\n', 1],
    ['a character of two code units at the cut stays whole', ['a'.repeat(8191) + '😀' + 'b\n'], 'a'.repeat(8191) + cut + '\n', 1],
  ])('%s', (_name, chunks, shown, overlong) => {
    const feed = new TerminalFeed({ cap: 2_000_000, mode: 'text', timestamps: false, cut_mark: cut });
    expect(chunks.map((chunk) => feed.receive(chunk)).join('')).toBe(shown);
    expect(feed.overlong).toBe(overlong);
  });

  it('cuts the hexadecimal view too, and keeps the whole line in the capture', () => {
    const feed = new TerminalFeed({ cap: 20_000, mode: 'hex', timestamps: false, cut_mark: cut });
    const shown = feed.receive(bytes('q'.repeat(3000) + '\n'));
    expect(shown).toBe('71 '.repeat(2730) + '71' + cut + '\n');
    expect(feed.capture('text')).toBe('q'.repeat(3000) + '\n');
  });
});
