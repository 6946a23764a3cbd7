import { describe, expect, it } from 'vitest';
import { board_family, project_list_view, read_pins, repin, shown_projects, toggle_pin, type ProjectSummary } from './project_list';
import { add_root, make_default_root, roots_to_save } from './project_roots';

const project = (name: string, board: string, path = `/p/${name}/${name}.zarn`): ProjectSummary => ({
  name,
  path,
  board,
  board_package_id: '',
  last_modified: '',
});

describe('pins', () => {
  it('drops duplicates that differ only in separators, case or a trailing separator', () => {
    expect(read_pins(JSON.stringify(['C:/Work/A.zarn', 'c:\\work\\a.zarn\\', ' C://WORK//A.zarn ', 7, '', 'C:/Work/B.zarn']))).toEqual([
      'C:/Work/A.zarn',
      'C:/Work/B.zarn',
    ]);
    expect(read_pins('{broken')).toEqual([]);
  });

  it('keeps a renamed project pinned in its place', () => {
    expect(repin(['/a', '/p/Foo/Foo.zarn', '/b'], '/p/Foo/Foo.zarn', '/p/Bar/Bar.zarn')).toEqual(['/a', '/p/Bar/Bar.zarn', '/b']);
    expect(repin(['/a'], '/p/Foo/Foo.zarn', '/p/Bar/Bar.zarn')).toEqual(['/a']);
  });

  it('pins at the front and unpins by the compared form', () => {
    expect(toggle_pin(['/a'], '/b')).toEqual(['/b', '/a']);
    expect(toggle_pin(['/b', '/a'], '\\B\\')).toEqual(['/a']);
  });
});

describe('project list', () => {
  it.each([
    ['arduino:avr:uno', 'Arduino AVR'],
    ['esp32:esp32:esp32', 'ESP32'],
    ['adafruit:samd:feather', 'Adafruit SAMD'],
    ['', ''],
  ])('%s belongs to family "%s"', (fqbn, family) => expect(board_family(fqbn)).toBe(family));

  const projects = [project('Blink', 'arduino:avr:uno'), project('Weather', 'esp32:esp32:esp32'), project('Servo', 'arduino:avr:nano')];
  const names = (list: ProjectSummary[]) => list.map((entry) => entry.name);
  const boardName = (fqbn: string) => (fqbn === 'arduino:avr:nano' ? 'Arduino Nano' : '');

  it('puts pinned projects first in pin order and keeps the rest in list order', () => {
    const pins = ['/p/Servo/Servo.zarn', '/P/WEATHER/Weather.zarn'];
    expect(names(shown_projects(projects, { query: '', filter: 'all', pins, boardName }))).toEqual(['Servo', 'Weather', 'Blink']);
    expect(names(shown_projects(projects, { query: '', filter: 'pinned', pins, boardName }))).toEqual(['Servo', 'Weather']);
  });

  it('searches names, FQBNs and board names and filters by family', () => {
    const shown = (query: string, filter = 'all') => names(shown_projects(projects, { query, filter, pins: [], boardName }));
    expect(shown('WEATH')).toEqual(['Weather']);
    expect(shown('esp32:')).toEqual(['Weather']);
    expect(shown('nano')).toEqual(['Servo']);
    expect(shown('', 'Arduino AVR')).toEqual(['Blink', 'Servo']);
  });

  it.each([
    ['nothing has arrived yet', null, 'projects', 0, 'loading'],
    ['only the other tab has arrived', { tab: 'community', projects: [], failure: null }, 'projects', 0, 'loading'],
    ['the answer was empty', { tab: 'projects', projects: [], failure: null }, 'projects', 0, 'empty'],
    ['the search hides every project', { tab: 'projects', projects, failure: null }, 'projects', 0, 'empty'],
    ['projects are shown', { tab: 'projects', projects, failure: null }, 'projects', 3, 'cards'],
    ['the list failed', { tab: 'projects', projects: [], failure: 'denied' }, 'projects', 0, 'failed'],
  ] as const)('%s: the list view follows', (_case, listed, tab, count, view) => {
    expect(project_list_view(listed === null ? null : { ...listed, projects: [...listed.projects] }, tab, count)).toBe(view);
  });
});

describe('project roots', () => {
  it('adds a folder once, moves the default to the front and cleans the list to store', () => {
    expect(add_root(['/a'], '/A')).toEqual(['/a']);
    expect(make_default_root(['/a', '/b'], '/b')).toEqual(['/b', '/a']);
    expect(roots_to_save([' /a ', '', '/A', '/b'])).toEqual(['/a', '/b']);
    expect(roots_to_save(['  '])).toBeNull();
  });
});
