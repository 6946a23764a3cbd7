// Compile issue cards: one certain cause each, where it is (block or source line) and one action.
import type { Translate } from '../../i18n/i18n';
import { useTranslation } from 'react-i18next';
import { useState } from 'react';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import type { CompileIssue, IssueAction } from '../../core/compile_doctor/compile_issues';


/** What the page around the cards offers; an action without its handler shows no button. */
export interface IssueActionHandlers {
  librarySearch?: (query: string) => void;
  openBoardConfig?: () => void;
  showResources?: () => void;
  locateBlock?: (blockId: string) => void;
  /** Scans the serial ports again; rejects when the scan failed. */
  rescanPorts?: () => Promise<void>;
  /** Opens the AI assistant to repair the issue. */
  askAi?: (issue: CompileIssue) => void;
}

function boot_steps(family: string, t: Translate): string[] {
  const esp8266 = family === 'esp8266';
  return [
    t('build:issueCards.t1CloseOtherProgramsThat'),
    esp8266 ? t('build:issueCards.t2HoldFlashBootAnd') : t('build:issueCards.t2HoldBootAndPress'),
    esp8266
      ? t('build:issueCards.t3KeepHoldingFlashBoot')
      : t('build:issueCards.t3KeepHoldingBootAnd'),
    t('build:issueCards.t4IfABoardWith'),
  ];
}

export function BootHelpDialog({ family, onClose }: { family: string; onClose: () => void }) {
  const { t } = useTranslation();
  const title = `${family === 'esp8266' ? 'ESP8266' : 'ESP32'}${t('build:issueCards.uploadHandshakeHelp')}`;
  return (
    <Modal label={title} onClose={onClose} role="upload-boot-help">
      <h2>{title}</h2>
      <ol className="boot-steps">
        {boot_steps(family, t).map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
      <div className="dialog-actions">
        <button type="button" className="button primary" {...k_dialog_primary} onClick={onClose}>
          {t('build:issueCards.ok')}
        </button>
      </div>
    </Modal>
  );
}

export function CompileIssueCards({ issues, handlers }: { issues: readonly CompileIssue[]; handlers: IssueActionHandlers }) {
  const { t } = useTranslation();
  const [bootHelp, setBootHelp] = useState<string | null>(null);
  const [status, setStatus] = useState('');

  const rescan = async (scan: () => Promise<void>) => {
    try {
      await scan();
      setStatus(t('build:issueCards.serialPortsRescanned'));
    } catch {
      setStatus(t('build:issueCards.portScanFailedCheckThe'));
    }
  };

  const run: Record<IssueAction['kind'], ((action: IssueAction) => void) | undefined> = {
    library_search: handlers.librarySearch && ((action) => handlers.librarySearch!(action.query ?? '')),
    open_board_config: handlers.openBoardConfig,
    show_resources: handlers.showResources,
    rescan_ports: handlers.rescanPorts && (() => void rescan(handlers.rescanPorts!)),
    show_boot_help: (action) => setBootHelp(action.boardFamily ?? 'esp32'),
  };

  if (issues.length === 0) return null;
  return (
    <section className="build-report issue-cards" data-zarn-role="compile-issues">
      {status && (
        <p className="muted" role="status">
          {status}
        </p>
      )}
      <ul>
        {issues.map((issue, index) => {
          const act = issue.action ? run[issue.action.kind] : undefined;
          const block = issue.blockContext;
          return (
            <li key={index} className={`issue-card ${issue.severity}`} data-zarn-issue={issue.id} data-zarn-block-id={block?.blockId}>
              <strong>{issue.title}</strong>
              <span>{issue.summary}</span>
              {issue.suggestion && <span className="muted">{issue.suggestion}</span>}
              {issue.explanationCode === 'compile.missing_header' && (
                <span className="muted">{t('build:issueCards.impactAMissingHeaderStops')}</span>
              )}
              {block ? (
                <button type="button" className="link-button issue-place" disabled={!handlers.locateBlock} onClick={() => handlers.locateBlock?.(block.blockId)}>
                  {block.label} · {block.flowLocation}
                </button>
              ) : (
                issue.details.length > 0 && <span className="muted issue-place">{issue.details.join(' · ')}</span>
              )}
              {issue.rawDiagnostic && <code className="issue-evidence">{issue.rawDiagnostic}</code>}
              {issue.action && act && (
                <button type="button" className="button" onClick={() => act(issue.action!)}>
                  {issue.action.label}
                </button>
              )}
              {handlers.askAi && issue.severity === 'error' && (
                <button type="button" className="button" data-zarn-role="issue-ask-ai" onClick={() => handlers.askAi!(issue)}>
                  {t('build:issueCards.askTheAiToFix')}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {bootHelp && <BootHelpDialog family={bootHelp} onClose={() => setBootHelp(null)} />}
    </section>
  );
}
