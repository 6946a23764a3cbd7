import { expect, it } from 'vitest';
import { is_not_available } from './not_available';

it('is_not_available recognises only the exact rejection of that command', () => {
  expect(is_not_available('Command prepare_project_open_v2 is not available yet', 'prepare_project_open_v2')).toBe(true);
  expect(is_not_available('Command load_project is not available yet', 'prepare_project_open_v2')).toBe(false);
  expect(is_not_available(new Error('Command prepare_project_open_v2 is not available yet'), 'prepare_project_open_v2')).toBe(false);
});
