import { describe, expect, it } from 'vitest';

import { is_of_types, offered_place, types_label } from './file_types';

describe('file types of a picker', () => {
  const zip = [{ name: 'Arduino library ZIP', extensions: ['zip'] }];
  it.each([
    ['Servo.zip', zip, true],
    ['SERVO.ZIP', zip, true],
    ['Servo.zip.txt', zip, false],
    ['zip', zip, false],
    ['notes.txt', [], true],
    ['pack.json', [{ name: 'Zarn library packages', extensions: ['zip', 'json'] }], true],
    ['anything', [{ name: 'All', extensions: ['*'] }], true],
  ])('%s', (name, types, expected) => {
    expect(is_of_types(name, types)).toBe(expected);
  });

  it('names the types and splits an offered path', () => {
    expect(types_label([{ name: 'Zarn library packages', extensions: ['zip', 'json'] }])).toBe('Zarn library packages (*.zip, *.json)');
    expect(offered_place('/home/u/out/bundle.zip')).toEqual({ folder: '/home/u/out', name: 'bundle.zip' });
    expect(offered_place('Export_Demo.zip')).toEqual({ name: 'Export_Demo.zip' });
    expect(offered_place('/home/u/')).toEqual({ folder: '/home/u' });
    expect(offered_place(undefined)).toEqual({});
  });
});
