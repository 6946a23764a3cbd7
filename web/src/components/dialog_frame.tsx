// The element a dialog is drawn in, carrying the keyboard rule of every dialog (`useDialogFocus`).
import { useRef, type HTMLAttributes } from 'react';
import { useDialogFocus, type DialogFocusOptions } from './dialog_focus';

export function DialogFrame({ cancel, returnTo, ...rest }: DialogFocusOptions & HTMLAttributes<HTMLDivElement> & { 'data-zarn-role'?: string }) {
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box, { cancel, ...(returnTo ? { returnTo } : {}) });
  return <div ref={box} {...rest} />;
}
