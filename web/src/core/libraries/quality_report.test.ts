import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { masked_message, read_quality_report } from './quality_report';

const zh = translator('zh-CN');

describe('quality report', () => {
  it('is pending without a report and orders checks error, warning, passed', () => {
    expect(read_quality_report(null).status).toBe('pending');
    const report = read_quality_report({
      status: 'failed',
      source_content_sha256: 'abc',
      checks: [
        { code: 'a', status: 'passed', message: '' },
        { code: 'b', status: 'warning', message: '' },
        { code: 'c', status: 'error', message: '' },
      ],
    });
    expect(report.checks.map((check) => check.code)).toEqual(['c', 'b', 'a']);
    expect(report.source_content_sha256).toBeNull();
  });

  it.each([
    ['Cannot read "/home/ana/libs/x.json": denied', 'Cannot read [本机路径]: denied'],
    ['found C:\\Users\\ana\\x.h', 'found [本机路径]'],
    ['at file:///tmp/x and /tmp/zarn-1/y', 'at [本机路径] and [本机路径]'],
    ['src/a.h is fine', 'src/a.h is fine'],
    ['', '检查已完成'],
  ])('%s', (message, masked) => {
    expect(masked_message(message, zh)).toBe(masked);
  });
});
