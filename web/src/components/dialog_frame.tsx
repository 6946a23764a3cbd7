// The element a dialog is drawn in, carrying the keyboard rule of every dialog (`useDialogFocus`).
import { useRef, type HTMLAttributes, type Ref, type RefObject } from 'react';
import { useDialogFocus, type DialogFocusOptions } from './dialog_focus';

type FrameProps = DialogFocusOptions & HTMLAttributes<HTMLDivElement> & { 'data-zarn-role'?: string | undefined; ref?: RefObject<HTMLDivElement | null> };

export function DialogFrame({ cancel, returnTo, ref, ...rest }: FrameProps) {
  const own = useRef<HTMLDivElement>(null);
  const box = ref ?? own;
  useDialogFocus(box, { cancel, ...(returnTo ? { returnTo } : {}) });
  return <div ref={box as Ref<HTMLDivElement>} {...rest} />;
}
