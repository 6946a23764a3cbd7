// Compile issue cards: one certain cause each, where it is (block or source line) and one action.
import { useState } from 'react';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import type { CompileIssue, IssueAction } from '../../core/compile_doctor/compile_issues';
import { useBilingual } from '../../i18n/i18n';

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

function boot_steps(family: string, pick: (zh: string, en: string) => string): string[] {
  const esp8266 = family === 'esp8266';
  return [
    pick('1. 关闭其他占用串口的软件，并确认 USB 数据线可传输数据。', '1. Close other programs that use the serial port and make sure the USB cable carries data.'),
    esp8266 ? pick('2. 按住 FLASH/BOOT，短按一下 RESET。', '2. Hold FLASH/BOOT and press RESET once.') : pick('2. 按住 BOOT，短按一下 EN/RESET。', '2. Hold BOOT and press EN/RESET once.'),
    esp8266
      ? pick('3. 保持按住 FLASH/BOOT，重新点击上传；出现 Connecting 后再松开。', '3. Keep holding FLASH/BOOT and upload again; release it once Connecting appears.')
      : pick('3. 保持按住 BOOT，重新点击上传；出现 Connecting 后再松开。', '3. Keep holding BOOT and upload again; release it once Connecting appears.'),
    pick('4. 若开发板带自动下载电路仍失败，请重新插拔设备并重新扫描串口。', '4. If a board with automatic download still fails, replug it and rescan the ports.'),
  ];
}

export function BootHelpDialog({ family, onClose }: { family: string; onClose: () => void }) {
  const { pick } = useBilingual();
  const title = `${family === 'esp8266' ? 'ESP8266' : 'ESP32'}${pick(' 上传握手帮助', ' upload handshake help')}`;
  return (
    <Modal label={title} onClose={onClose} role="upload-boot-help">
      <h2>{title}</h2>
      <ol className="boot-steps">
        {boot_steps(family, pick).map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
      <div className="dialog-actions">
        <button type="button" className="button primary" {...k_dialog_primary} onClick={onClose}>
          {pick('知道了', 'OK')}
        </button>
      </div>
    </Modal>
  );
}

export function CompileIssueCards({ issues, handlers }: { issues: readonly CompileIssue[]; handlers: IssueActionHandlers }) {
  const { pick } = useBilingual();
  const [bootHelp, setBootHelp] = useState<string | null>(null);
  const [status, setStatus] = useState('');

  const rescan = async (scan: () => Promise<void>) => {
    try {
      await scan();
      setStatus(pick('串口列表已重新扫描', 'Serial ports rescanned'));
    } catch {
      setStatus(pick('串口扫描失败，请检查设备连接或驱动', 'Port scan failed; check the device connection or driver'));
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
                <span className="muted">{pick('影响：缺少的头文件会让整个工程无法编译，其他错误要等它解决后才会出现。', 'Impact: a missing header stops the whole build; other errors only show once it is found.')}</span>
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
                  {pick('让 AI 修复报错', 'Ask the AI to fix it')}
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
