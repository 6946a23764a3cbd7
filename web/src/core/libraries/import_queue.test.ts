import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { arduino_import_toast, block_package_import_toast, finished_item, queue_counts, queue_items, with_run } from './import_queue';

const en = translator('en-US');

describe('import queue', () => {
  it('keeps the items of earlier imports before a new one, and only the newest result of a file picked again', () => {
    const first = queue_items('arduino-zip', ['/z/OneWire.zip', '/z/Bad.zip'], '?').map((item, index) => finished_item(item, index === 0 ? { ok: true, summary: 'ok' } : { ok: false, error: 'bad' }));
    const second = queue_items('arduino-zip', ['/z/DallasTemperature.zip'], '?');
    const queue = with_run(first, second);
    expect(queue.map((item) => [item.label, item.status])).toEqual([
      ['OneWire.zip', 'success'],
      ['Bad.zip', 'failed'],
      ['DallasTemperature.zip', 'pending'],
    ]);
    const again = with_run(queue, [finished_item(queue_items('arduino-zip', ['/z/OneWire.zip'], '?')[0], { ok: false, error: 'again' })]);
    expect(again.map((item) => [item.label, item.status])).toEqual([
      ['Bad.zip', 'failed'],
      ['DallasTemperature.zip', 'pending'],
      ['OneWire.zip', 'failed'],
    ]);
  });

  it('takes each path once, with its id and last segment as label', () => {
    const items = queue_items('arduino-zip', ['C:\\Libs\\A.zip', 'c:/libs/a.zip', '/x/B.zip', '  '], '未命名导入项');
    expect(items.map(({ id, label }) => [id, label])).toEqual([
      ['arduino-zip:0:C:/Libs/A.zip', 'A.zip'],
      ['arduino-zip:1:/x/B.zip', 'B.zip'],
    ]);
  });

  it('counts a queue whose second item failed and keeps the reason', () => {
    const [a, b, c] = queue_items('arduino-zip', ['/a.zip', '/b.zip', '/c.zip'], '-');
    const done = [finished_item(a, { ok: true, summary: 'ok' }), finished_item(b, { ok: false, error: 'Error: refused\nwhy' }), finished_item(c, { ok: true, summary: 'ok' })];
    expect(done.map((item) => item.status)).toEqual(['success', 'failed', 'success']);
    expect(done[1]).toMatchObject({ summary: 'refused', details: ['why'], rawError: 'Error: refused\nwhy' });
    expect(arduino_import_toast(queue_counts(done), en)).toBe('Arduino import done: 2 succeeded, 1 failed');
  });

  it('names skipped block packages in the toast, and failures only when there are some', () => {
    const zh = translator('zh-CN');
    const [a, b, c] = queue_items('block-package', ['/a.zip', '/b.json', '/c.zip'], '-');
    const skipped = finished_item(b, { skipped: true, summary: 'declined' });
    expect(block_package_import_toast(queue_counts([finished_item(a, { ok: true, summary: 'ok' }), skipped]), zh)).toBe('导入完成：成功 1，跳过 1');
    expect(block_package_import_toast(queue_counts([finished_item(a, { ok: true, summary: 'ok' }), skipped, finished_item(c, { ok: false, error: 'bad' })]), zh)).toBe('导入完成：成功 1，失败 1，跳过 1');
  });
});
