// The shared confirm, alert and prompt dialogs: one shown at a time, the newest replacing the
// shown one, each answered through a promise.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { ConfirmActions, type ConfirmTone } from './confirm_actions';
import { k_dialog_first_focus, k_dialog_primary, useDialogFocus } from './dialog_focus';

export type DialogType = 'info' | 'success' | 'warning' | 'error';
export type DialogTone = ConfirmTone;

export interface DialogOptions {
  title?: string;
  message?: string;
  type?: DialogType;
  tone?: DialogTone;
  confirmLabel?: string;
  cancelLabel?: string;
  defaultValue?: string;
  placeholder?: string;
  inputLabel?: string;
}

type Kind = 'confirm' | 'alert' | 'prompt';

interface Request {
  id: number;
  kind: Kind;
  options: DialogOptions;
  settle: (confirmed: boolean, text: string) => void;
}

export interface DialogService {
  confirm(options: DialogOptions | string): Promise<boolean>;
  alert(options: DialogOptions | string): Promise<void>;
  prompt(options: DialogOptions | string): Promise<string | null>;
}

const DialogContext = createContext<DialogService | null>(null);

function as_options(options: DialogOptions | string): DialogOptions {
  return typeof options === 'string' ? { message: options } : options;
}

function tone_of(options: DialogOptions): DialogTone {
  if (options.tone) return options.tone;
  return options.type === 'error' ? 'danger' : options.type === 'warning' ? 'warning' : 'normal';
}

const k_confirm_titles: Record<DialogTone, string> = {
  normal: 'dialog.confirm.title',
  warning: 'dialog.confirm.warningTitle',
  danger: 'dialog.confirm.dangerTitle',
};

function DialogView({ request }: { request: Request }) {
  const { t } = useTranslation();
  const { kind, options } = request;
  const tone = tone_of(options);
  const type = options.type ?? 'info';
  const [text, setText] = useState(options.defaultValue ?? '');
  const box = useRef<HTMLDivElement>(null);
  const confirm_label = options.confirmLabel ?? t('common.actions.confirm');
  const title =
    options.title ?? t(kind === 'confirm' ? k_confirm_titles[tone] : `dialog.message.${type}Title`);

  useDialogFocus(box, { cancel: () => request.settle(false, text) });

  const announced = kind === 'alert' && (type === 'warning' || type === 'error');
  // On the page body and a layer of its own, so that a question asked from an open modal stands above it.
  return createPortal(
    <div className="dialog-backdrop shared-dialog-backdrop">
      <div
        ref={box}
        className={`dialog dialog-${tone}`}
        role={announced ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby="zarn-dialog-title"
      >
        <h2 id="zarn-dialog-title">{title}</h2>
        {options.message && <div className="dialog-message">{options.message}</div>}
        {kind === 'prompt' && (
          <label className="dialog-field">
            <span>{options.inputLabel ?? t('dialog.message.inputLabel')}</span>
            <input
              {...k_dialog_first_focus}
              value={text}
              placeholder={options.placeholder}
              onChange={(event) => setText(event.target.value)}
            />
          </label>
        )}
        {kind === 'alert' ? (
          <div className="dialog-actions">
            <button type="button" className={`button ${tone === 'danger' ? 'danger' : 'primary'}`} {...k_dialog_primary} {...k_dialog_first_focus} onClick={() => request.settle(true, text)}>
              {confirm_label}
            </button>
          </div>
        ) : (
          <ConfirmActions
            tone={tone}
            cancelLabel={options.cancelLabel ?? t('common.actions.cancel')}
            confirmLabel={confirm_label}
            onCancel={() => request.settle(false, text)}
            onConfirm={() => request.settle(true, text)}
          />
        )}
      </div>
    </div>,
    document.body,
  );
}

export function DialogProvider({ children }: { children: ReactNode }) {
  const [request, setRequest] = useState<Request | null>(null);
  const current = useRef<Request | null>(null);
  const nextId = useRef(1);

  const open = useCallback((kind: Kind, options: DialogOptions, answer: (confirmed: boolean, text: string) => void) => {
    // The newest request replaces the shown one, which counts as cancelled.
    current.current?.settle(false, '');
    const next: Request = {
      id: nextId.current++,
      kind,
      options,
      settle: (confirmed, text) => {
        if (current.current !== next) return;
        current.current = null;
        setRequest(null);
        answer(confirmed, text);
      },
    };
    current.current = next;
    setRequest(next);
  }, []);

  const service = useMemo<DialogService>(
    () => ({
      confirm: (options) => new Promise((resolve) => open('confirm', as_options(options), (ok) => resolve(ok))),
      alert: (options) => new Promise((resolve) => open('alert', as_options(options), () => resolve())),
      prompt: (options) =>
        new Promise((resolve) => open('prompt', as_options(options), (ok, text) => resolve(ok ? text : null))),
    }),
    [open],
  );

  useEffect(() => {
    document.body.classList.toggle('dialog-open', request !== null);
  }, [request]);

  return (
    <DialogContext.Provider value={service}>
      {children}
      {request && <DialogView key={request.id} request={request} />}
    </DialogContext.Provider>
  );
}

export function useDialogs(): DialogService {
  const service = useContext(DialogContext);
  if (!service) throw new Error('useDialogs outside DialogProvider');
  return service;
}
