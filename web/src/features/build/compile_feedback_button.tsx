// Sends a finished build's log to the compile feedback service: the report is shown first, exactly as
// it would leave the machine, and sent only when the user confirms; a sent one shows its receipt.
import { useEffect, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { error_text } from '../../core/commands/error_text';
import { read_feedback_preview, read_feedback_receipt } from '../../core/compile_feedback/compile_feedback';
import { useBilingual } from '../../i18n/i18n';

export function CompileFeedbackButton({ runId, busy }: { runId: string | null; busy: boolean }) {
  const { pick } = useBilingual();
  const dialogs = useDialogs();
  const [status, setStatus] = useState('');
  const [sending, setSending] = useState(false);
  useEffect(() => setStatus(''), [runId]);

  const sent = (reportId: string) => pick(`已提交，回执编号 ${reportId}`, `Sent; receipt ${reportId}`);
  const send = async (run: string) => {
    setStatus('');
    setSending(true);
    try {
      const preview = read_feedback_preview(await invoke('preview_compile_feedback', { runId: run }));
      if (!preview) throw new Error(pick('日志预览无法读取', 'The log preview could not be read'));
      if (preview.receipt) {
        setStatus(sent(preview.receipt.reportId));
        return;
      }
      const confirmed = await dialogs.confirm({
        title: pick('发送本次编译日志', 'Send this build log'),
        message: preview.report,
        confirmLabel: pick('发送', 'Send'),
      });
      if (!confirmed) return;
      setStatus(pick('正在提交…', 'Sending…'));
      const receipt = read_feedback_receipt(await invoke('submit_compile_feedback', { runId: run }));
      setStatus(receipt ? sent(receipt.reportId) : pick('日志回执无效', 'The receipt could not be read'));
    } catch (error) {
      setStatus(error_text(error));
    } finally {
      setSending(false);
    }
  };

  return (
    <>
      <button type="button" className="button" data-zarn-role="compile-feedback-action" disabled={runId === null || busy || sending} onClick={() => runId && void send(runId)}>
        {pick('发送日志', 'Send log')}
      </button>
      <span className="muted" role="status" data-zarn-role="compile-feedback-status">
        {status}
      </span>
    </>
  );
}
