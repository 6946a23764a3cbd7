// What the user lets the assistant do in the project and on the device. A grant holds only for the
// scope it was given in: another chat, project, board, port, baud rate, service or model turns it off.

export interface AiPermissions {
  files: boolean;
  create: boolean;
  serial: boolean;
  send: boolean;
  upload: boolean;
}

export interface PermissionScope {
  chatId: string;
  projectKey: string;
  board: string;
  port: string;
  baud: number;
  baseUrl: string;
  model: string;
}

export const k_no_permissions: AiPermissions = { files: false, create: false, serial: false, send: false, upload: false };

export function same_scope(a: PermissionScope, b: PermissionScope): boolean {
  return (Object.keys(a) as Array<keyof PermissionScope>).every((key) => a[key] === b[key]);
}

/** The switches after one change: sending to the device needs reading from it. */
export function switch_permission(held: AiPermissions, key: keyof AiPermissions, on: boolean): AiPermissions {
  const next = { ...held, [key]: on };
  if (key === 'serial' && !on) next.send = false;
  if (key === 'send' && on && !held.serial) return held;
  return next;
}

/** What a task may use: the switches while their scope holds, nothing otherwise. */
export function granted_permissions(held: AiPermissions, granted_in: PermissionScope, now: PermissionScope): AiPermissions {
  return same_scope(granted_in, now) ? held : k_no_permissions;
}
