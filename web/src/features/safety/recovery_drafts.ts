// Rolling recovery drafts of the open project: a draft 12 seconds after the last change while the
// project has unsaved work, the offer of a stored draft when the project opens, and the clean-up after
// a save. Everything re-checks its project session after each await.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { DraftSchedule } from '../../core/recovery/draft_schedule';
import {
  draft_input,
  full_state_hash,
  offer_key,
  offered_draft,
  type CapturedState,
  type RecoveryBaseline,
  type RecoveryDraft,
  type RecoveryDraftSummary,
} from '../../core/recovery/recovery_state';
import { t } from '../../i18n/i18n';

/** A stored draft shown to the user beside the open state. */
export interface DraftOffer {
  draft: RecoveryDraft;
  current: CapturedState;
}

// Offers the user set aside stay silent for the rest of the page's life, also when the project is opened
// again; a new start of the app offers them again.
const k_declined_offers = new Set<string>();

export function useRecoveryDrafts({
  projectPath,
  loadGeneration,
  capture,
  dirty,
  protectedProject,
}: {
  projectPath: string;
  /** Counts completed loads of the project; 0 before the first. */
  loadGeneration: number;
  /** The state as it is now; null while none can be captured. */
  capture: () => CapturedState | null;
  dirty: () => boolean;
  protectedProject: boolean;
}) {
  const [offer, setOffer] = useState<DraftOffer | null>(null);
  // The generation whose look for a draft has ended, offered or not.
  const [checkedGeneration, setCheckedGeneration] = useState(0);
  const session = useRef({ path: projectPath, generation: loadGeneration });
  session.current = { path: projectPath, generation: loadGeneration };
  const baseline = useRef<RecoveryBaseline | null>(null);
  const latest = useRef({ capture, dirty, protectedProject });
  latest.current = { capture, dirty, protectedProject };

  const isCurrent = (path: string, generation: number) =>
    session.current.path === path && session.current.generation === generation && generation > 0;

  const fetchBaseline = useCallback(async (path: string): Promise<RecoveryBaseline> => {
    const fetched = await invoke<RecoveryBaseline>('get_project_recovery_baseline', { projectPath: path, projectId: null });
    if (session.current.path === path) baseline.current = fetched;
    return fetched;
  }, []);

  const write = useCallback(async (path: string, generation: number) => {
    if (!isCurrent(path, generation) || !latest.current.dirty() || latest.current.protectedProject) return;
    const state = latest.current.capture();
    if (!state) return;
    try {
      const base = baseline.current ?? (await fetchBaseline(path));
      const hash = await full_state_hash(state, t);
      if (!isCurrent(path, generation)) return;
      await invoke('save_recovery_draft', { input: draft_input(path, null, base, state, hash) });
    } catch (error) {
      console.warn('[RecoveryDrafts] Failed to save a recovery draft', error);
    }
  }, [fetchBaseline]);

  // The session a write is for is the one current when the write falls due.
  const [schedule] = useState(() => new DraftSchedule(() => write(session.current.path, session.current.generation)));

  /** The state changed: the draft is written once it has been quiet for a while. */
  const changed = useCallback(() => {
    if (session.current.generation === 0) return;
    schedule.changed();
  }, [schedule]);

  /** After a save: the saved file is the new baseline, and the drafts only hold older work. */
  const saved = useCallback(
    (path: string) =>
      schedule.afterWrites(async () => {
        try {
          await invoke('discard_project_recovery_drafts', { projectPath: path });
        } catch (error) {
          console.warn('[RecoveryDrafts] Failed to discard recovery drafts', error);
        }
        baseline.current = null;
        if (session.current.path === path) await fetchBaseline(path).catch(() => null);
      }),
    [fetchBaseline, schedule],
  );

  /**
   * Runs a load of state into the editor (a project open, a restore, a large workspace put in stack by
   * stack): no draft is written from the workspace until it has ended.
   */
  const whileLoading = useCallback(<T,>(action: () => Promise<T>): Promise<T> => schedule.loading(action), [schedule]);

  // A new session drops what the old one had in hand.
  useEffect(() => {
    baseline.current = null;
    setOffer(null);
    return () => schedule.stop();
  }, [projectPath, loadGeneration, schedule]);

  // A completed load looks for a draft worth offering.
  useEffect(() => {
    if (loadGeneration === 0 || protectedProject) return;
    const path = projectPath;
    const current = latest.current.capture();
    if (!current) return;
    const checked = () => {
      if (isCurrent(path, loadGeneration)) setCheckedGeneration(loadGeneration);
    };
    void (async () => {
      try {
        const [base, hash, drafts] = await Promise.all([
          fetchBaseline(path),
          full_state_hash(current, t),
          invoke<RecoveryDraftSummary[]>('list_recovery_drafts', { projectPath: path }),
        ]);
        const candidate = offered_draft(drafts, base, hash);
        if (!candidate || !isCurrent(path, loadGeneration)) return;
        const key = offer_key(path, base.sha256);
        if (k_declined_offers.has(key)) return;
        const draft = await invoke<RecoveryDraft>('load_recovery_draft', { projectPath: path, draftId: candidate.id });
        if (isCurrent(path, loadGeneration)) setOffer({ draft, current });
      } catch (error) {
        console.warn('[RecoveryDrafts] Failed to look for recovery drafts', error);
      } finally {
        checked();
      }
    })();
  }, [projectPath, loadGeneration, protectedProject, fetchBaseline]);

  /** The user set the offer aside: it stays silent for this baseline. */
  const decline = useCallback(() => {
    if (baseline.current) k_declined_offers.add(offer_key(session.current.path, baseline.current.sha256));
    setOffer(null);
  }, []);

  return {
    offer,
    /** The look for a draft to offer has ended for the loaded project. */
    offerChecked: loadGeneration > 0 && checkedGeneration === loadGeneration,
    closeOffer: () => setOffer(null),
    decline,
    changed,
    saved,
    whileLoading,
    /** Holds draft writes while a block-package migration commits the project; a due one follows. */
    whileMigrating: <T,>(action: () => Promise<T>) => schedule.holding(action),
    /** The session now, and whether a session taken earlier is still the current one. */
    session: () => ({ ...session.current }),
    isCurrent: (taken: { path: string; generation: number }) => isCurrent(taken.path, taken.generation),
  };
}
