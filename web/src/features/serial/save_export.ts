// Saving an export of the serial console or plotter: the save dialog, then the text written as UTF-8.
import { files } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import { with_extension } from '../../core/serial_console/terminal_feed';

/** Asks where to save and writes the text; false when the user cancelled. */
export async function save_export(name: string, extensions: string[], text: string): Promise<boolean> {
  const chosen = await file_dialogs.save({
    defaultPath: name,
    filters: [{ name: extensions[0].toUpperCase(), extensions }],
  });
  if (!chosen) return false;
  await files.write_text(with_extension(chosen, extensions), text);
  return true;
}
