import { describe, expect, it } from 'vitest';
import {
  normalize_block_locale,
  normalize_locale,
  normalize_theme_mode,
  resolve_block_locale,
  resolve_theme,
  resolve_ui_locale,
} from './locale';

describe('normalize_locale', () => {
  it.each([
    ['zh', 'zh-CN'],
    [' zh_CN ', 'zh-CN'],
    ['zh-Hans-CN', 'zh-CN'],
    ['en', 'en-US'],
    ['EN_us', 'en-US'],
    ['en-GB', 'en-US'],
    ['zh-TW', null],
    ['fr', null],
    ['', null],
    [42, null],
    [null, null],
  ])('%j gives %j', (value, expected) => {
    expect(normalize_locale(value)).toBe(expected);
  });
});

describe('resolve_ui_locale', () => {
  it('skips preferred languages that do not map', () => {
    expect(resolve_ui_locale(null, ['zh-TW', 'en-GB'])).toBe('en-US');
  });
  it('prefers the stored value and falls through a foreign one', () => {
    expect(resolve_ui_locale('EN_us', ['zh-CN'])).toBe('en-US');
    expect(resolve_ui_locale('fr', ['en-US'])).toBe('en-US');
  });
  it('defaults to Chinese', () => {
    expect(resolve_ui_locale('garbage', ['de-DE'])).toBe('zh-CN');
  });
});

describe('block language', () => {
  it('stores unknown values as follow-ui and follows the interface', () => {
    expect(normalize_block_locale('de')).toBe('follow-ui');
    expect(resolve_block_locale('de', 'en-US')).toBe('en-US');
    expect(resolve_block_locale('zh-CN', 'en-US')).toBe('zh-CN');
  });
});

describe('theme', () => {
  it('reads a corrupt mode as system and resolves system by the preference', () => {
    expect(normalize_theme_mode('purple')).toBe('system');
    expect(resolve_theme('system', true)).toBe('dark');
    expect(resolve_theme('light', true)).toBe('light');
  });
});

