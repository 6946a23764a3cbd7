import { describe, expect, it } from 'vitest';

import { ImageCache, image_file_error, image_preview_label, preview_geometry, read_image_state } from './image_preview';
import { set_ui_locale } from '../../i18n/i18n';

describe('image preview state', () => {
  it.each([
    ['', ''],
    ['点击选择图片文件', ''],
    ['hello', ''],
    ['/home/me/logo.png', 'logo.png'],
    ['C:\\pics\\a.bmp', 'a.bmp'],
    ['{"filePath":"/tmp/x/cat.jpg"}', 'cat.jpg'],
    ['{"fileName":"dog.gif","filePath":"/a/b.gif"}', 'dog.gif'],
  ])('labels %j as %j', (value, label) => {
    expect(image_preview_label(value)).toBe(label);
  });

  it('bounds and rounds the numbers, with defaults for what is missing', () => {
    expect(read_image_state('{"filePath":"/a/b.png","width":5000,"height":"12.6","x":-9999,"rotation":100,"screenWidth":0}')).toEqual({
      filePath: '/a/b.png', fileName: 'b.png', width: 4096, height: 13, x: -4096, y: 0, screenWidth: 1, screenHeight: 240, rotation: 90, imageData: '',
    });
    expect(read_image_state('[1]')).toBeNull();
    expect(read_image_state('点击选择图片文件')).toBeNull();
    expect(preview_geometry(read_image_state('{"screenWidth":320,"screenHeight":240}')!)).toEqual({ scale: 0.75, width: 240, height: 180 });
    expect(preview_geometry(read_image_state('{"screenWidth":4096,"screenHeight":1}')!)).toMatchObject({ width: 260, height: 30 });
  });

  it.each([
    ['zh-CN', '图像文件有 16777217 字节；Zarn 最多允许 16777216 字节。', '图像在内存中约需 67125248 字节', 'TFT 图像缓存已达到 64 张 / 128 MiB 的安全上限。'],
    ['en-US', 'Image file is 16777217 bytes; Zarn allows at most 16777216 bytes. Resize or recompress the image and retry.', 'Image requires about 67125248 bytes in memory', 'TFT image cache reached its 64-image / 128 MiB safety limit.'],
  ] as const)('refuses files over 16 MiB and keeps images in use when the cache is full, saying so in %s', async (locale, tooLarge, tooMuchMemory, cacheFull) => {
    await set_ui_locale(locale);
    expect(image_file_error(16 * 1024 * 1024)).toBeNull();
    expect(image_file_error(16 * 1024 * 1024 + 1)).toContain(tooLarge);
    const cache = new ImageCache<string>();
    expect(() => cache.put('huge', 'x', 4097, 4096, new Set())).toThrow(tooMuchMemory);
    // Two 64 MiB images fill the memory: a third takes the place of the unused one, not of the used one.
    cache.put('a', 'A', 4096, 4096, new Set());
    cache.put('b', 'B', 4096, 4096, new Set());
    cache.put('c', 'C', 4096, 4096, new Set(['b']));
    expect([cache.get('a'), cache.get('b'), cache.get('c')]).toEqual([undefined, 'B', 'C']);
    expect(() => cache.put('d', 'D', 4096, 4096, new Set(['b', 'c']))).toThrow(cacheFull);
  });
});
