// Sends a finished build's log to the compile feedback service: the report is shown first, exactly as
// it would leave the machine, and sent only when the user confirms; a sent one shows its receipt.
import { useTranslation } from 'react-i18next';
import { useEffect, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { error_text } from '../../core/commands/error_text';
import { read_feedback_preview, read_feedback_receipt } from '../../core/compile_feedback/compile_feedback';


export function CompileFeedbackButton({ runId, busy }: { runId: string | null; busy: boolean }) {
  const { t } = useTranslation();
  const dialogs = useDialogs();
  const [status, setStatus] = useState('');
  const [sending, setSending] = useState(false);
  useEffect(() => setStatus(''), [runId]);

  const sent = (reportId: string) => t('build:compileFeedbackButton.sentReceipt', { reportId });
  const send = async (run: string) => {
    setStatus('');
    setSending(true);
    try {
      const preview = read_feedback_preview(await invoke('preview_compile_feedback', { runId: run }));
      if (!preview) throw new Error(t('build:compileFeedbackButton.theLogPreviewCouldNot'));
      if (preview.receipt) {
        setStatus(sent(preview.receipt.reportId));
        return;
      }
      const confirmed = await dialogs.confirm({
        title: t('build:compileFeedbackButton.sendThisBuildLog'),
        message: preview.report,
        confirmLabel: t('build:compileFeedbackButton.send'),
      });
      if (!confirmed) return;
      setStatus(t('build:compileFeedbackButton.sending'));
      const receipt = read_feedback_receipt(await invoke('submit_compile_feedback', { runId: run }));
      setStatus(receipt ? sent(receipt.reportId) : t('build:compileFeedbackButton.theReceiptCouldNotBe'));
    } catch (error) {
      setStatus(error_text(error));
    } finally {
      setSending(false);
    }
  };

  return (
    <>
      <button type="button" className="button" data-zarn-role="compile-feedback-action" disabled={runId === null || busy || sending} onClick={() => runId && void send(runId)}>
        {t('build:compileFeedbackButton.sendLog')}
      </button>
      <span className="muted" role="status" data-zarn-role="compile-feedback-status">
        {status}
      </span>
    </>
  );
}
