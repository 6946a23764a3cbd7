// The detached serial console window: focused when it exists, created otherwise.
import { k_console_window } from '../../bridge/ipc';
import { windows } from '../../bridge/shell';
import { pick } from '../../i18n/i18n';

export async function open_console_window(): Promise<void> {
  if (await windows.show_and_focus(k_console_window)) return;
  await windows.create(k_console_window, {
    url: '/index.html?console=detached',
    title: pick('Zarn 串口监视器', 'Zarn Serial Monitor'),
    width: 920,
    height: 600,
    minWidth: 680,
    minHeight: 420,
    center: true,
    resizable: true,
  });
}
