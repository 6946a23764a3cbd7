// @vitest-environment jsdom
// Every upload step the core reports reads in the page's language, its numbers kept: the overlay shows
// the dictionary's text for the step's code, never the core's own words.
import i18next from 'i18next';
import { describe, expect, it } from 'vitest';
import { set_ui_locale } from '../../i18n/i18n';
import { initial_progress, progress_from_event } from './progress';

const k_steps: [string, string, string][] = [
  ['Starting Upload...', '正在开始上传', 'Starting the upload'],
  ['Uploading (22.0%)...', '正在上传（22.0%）', 'Uploading (22.0%)'],
  ['Connecting to board: attempt 3 of 10: not in sync', '正在连接开发板：第 3 次尝试（共 10 次），未同步', 'Connecting to the board: attempt 3 of 10, not in sync'],
  ['Connecting to board...', '正在连接开发板', 'Connecting to the board'],
  ['Writing firmware...', '正在写入固件', 'Writing firmware'],
  ['Retrying upload with Arduino CLI...', '正在改用 Arduino CLI 重新上传', 'Retrying the upload with the Arduino CLI'],
  ['Checking physical Flash...', '正在检查物理 Flash', 'Checking the physical Flash'],
  ['Retrying ESP32 upload at 115200 baud...', '正在以 115200 波特重新上传 ESP32', 'Retrying the ESP32 upload at 115200 baud'],
  ['Uploading · 应用（0x10000）· 总体 53.6%', '正在上传 · 应用程序（0x10000）· 总体 53.6%', 'Uploading · application (0x10000) · overall 53.6%'],
  ['Uploading · 引导（0x1000）· 总体 5.1%', '正在上传 · 引导程序（0x1000）· 总体 5.1%', 'Uploading · bootloader (0x1000) · overall 5.1%'],
  ['Resetting board...', '正在复位开发板', 'Resetting the board'],
  ['Upload complete', '上传完成', 'Upload complete'],
  // A step the page does not know reads as the plain upload step, not in the core's words.
  ['Verifying something new...', '正在上传固件', 'Uploading firmware'],
];

describe('upload steps', () => {
  it.each(k_steps)('%j reads in both languages', async (message, chinese, english) => {
    const step = progress_from_event(initial_progress('upload', 0), { percentage: 22, message }, 10);
    expect(step.messageCode).not.toBeNull();
    await set_ui_locale('zh-CN');
    expect(i18next.t(`build:${step.messageCode}`, step.messageParams)).toBe(chinese);
    await set_ui_locale('en-US');
    expect(i18next.t(`build:${step.messageCode}`, step.messageParams)).toBe(english);
  });
});
