import { expect, it } from 'vitest';
import { is_missing_command } from './missing_command';

it.each([
  ['Command qualify_board_profiles not found', true],
  ['command QUALIFY_BOARD_PROFILES is not registered', true],
  ['unknown command: qualify_board_profiles', true],
  ['Command check_core_compatibility not found', false],
  ['qualify_board_profiles failed: compile error', false],
])('%s names a missing command: %s', (error, missing) => {
  expect(is_missing_command(error, 'qualify_board_profiles')).toBe(missing);
});
