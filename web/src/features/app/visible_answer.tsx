// A document the core serves (its picker, its questions) is answered only by a click the user meant: the
// page that frames it could make it transparent or put it under a decoy, so a click acts only while the
// document's dialog is itself visible and unobscured (Chromium's IntersectionObserver v2) and has been so
// for a moment. Until then the document takes no click, and says so once one was refused.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';

/** How long the dialog must have been visible before a click acts: a frame revealed under the pointer is not yet armed. */
const k_arming_ms = 500;
/** The observer's own bound on how stale its visibility may be (at least 100 ms). */
const k_visibility_delay_ms = 100;
/** What a click or a key that presses a control sends; none acts while the document is not armed. */
const k_acting_events = ['click', 'dblclick', 'auxclick', 'mousedown', 'mouseup', 'pointerdown', 'pointerup', 'contextmenu', 'submit'];

function checks_visibility(): boolean {
  return typeof IntersectionObserverEntry !== 'undefined' && 'isVisible' in IntersectionObserverEntry.prototype;
}

function framed(): boolean {
  try {
    return window.top !== window.self;
  } catch {
    return true;
  }
}

export function VisibleAnswer({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const armed_now = useRef(false);
  const [armed, set_armed] = useState(false);
  const [refused, set_refused] = useState(false);
  // What the last check of the dialog's visibility found, for whoever looks at the document.
  const [seen, set_seen] = useState<'unknown' | 'visible' | 'hidden'>('unknown');
  const [dialog, set_dialog] = useState<Element | null>(null);
  const checked = checks_visibility();

  useEffect(() => {
    const target = box.current?.querySelector('[role="dialog"], [role="alertdialog"]') ?? box.current;
    if (!target) return;
    set_dialog(target);
    let timer: number | undefined;
    const arm = (visible: boolean) => {
      set_seen(visible ? 'visible' : 'hidden');
      if (!visible) {
        window.clearTimeout(timer);
        timer = undefined;
        armed_now.current = false;
        set_armed(false);
      } else if (!armed_now.current && timer === undefined) {
        timer = window.setTimeout(() => {
          timer = undefined;
          armed_now.current = true;
          set_armed(true);
          set_refused(false);
        }, k_arming_ms);
      }
    };
    const refuse = (event: Event) => {
      const pressed = event instanceof KeyboardEvent ? event.key === 'Enter' || event.key === ' ' : true;
      // The way to a window of its own stays open: it answers nothing.
      const alone = event.target instanceof Element && event.target.closest('[data-zarn-role="served-answer-alone"]');
      if (armed_now.current || !pressed || alone) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.type === 'click' || event.type === 'keydown') set_refused(true);
    };
    const acting = [...k_acting_events, 'keydown'];
    acting.forEach((type) => window.addEventListener(type, refuse, { capture: true }));
    const hidden = () => {
      if (document.visibilityState !== 'visible') arm(false);
    };
    document.addEventListener('visibilitychange', hidden);
    let observer: IntersectionObserver | undefined;
    if (checked) {
      observer = new IntersectionObserver(
        (entries) => {
          const entry = entries[entries.length - 1];
          arm(Boolean(entry?.isIntersecting && (entry as IntersectionObserverEntry & { isVisible?: boolean }).isVisible));
        },
        { trackVisibility: true, delay: k_visibility_delay_ms } as IntersectionObserverInit,
      );
      observer.observe(target);
    } else if (!framed()) {
      arm(document.visibilityState === 'visible');
    }
    return () => {
      window.clearTimeout(timer);
      observer?.disconnect();
      document.removeEventListener('visibilitychange', hidden);
      acting.forEach((type) => window.removeEventListener(type, refuse, { capture: true }));
    };
  }, [checked]);

  const notice =
    !checked && !!framed() ? (
      <p className="served-answer-notice" data-zarn-role="served-answer-unchecked">
        {t('common:servedAnswer.unchecked')}{' '}
        <a href={location.href} target="_blank" rel="noopener noreferrer" data-zarn-role="served-answer-alone">
          {t('common:servedAnswer.openAlone')}
        </a>
      </p>
    ) : refused && !armed ? (
      <p className="served-answer-notice" role="status" data-zarn-role="served-answer-refused">
        {t('common:servedAnswer.refused')}
      </p>
    ) : null;
  // Inside the dialog, so that the notice never covers what it is about.
  return (
    <div
      ref={box}
      className="served-answer"
      aria-disabled={armed ? undefined : 'true'}
      data-zarn-armed={armed ? 'true' : 'false'}
      data-zarn-visibility={seen}
    >
      {children}
      {dialog && notice ? createPortal(notice, dialog) : null}
    </div>
  );
}
