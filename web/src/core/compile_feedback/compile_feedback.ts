// A finished build's feedback report as the core previews it, and the receipt the feedback service
// gave when it was sent.

export interface FeedbackReceipt {
  reportId: string;
  receivedAt: string;
}

export interface FeedbackPreview {
  /** The exact text that would be sent. */
  report: string;
  /** Set once the report was sent: then it is never sent again. */
  receipt: FeedbackReceipt | null;
  submitting: boolean;
}

/** The receipt in an answer, or null for anything else. */
export function read_feedback_receipt(value: unknown): FeedbackReceipt | null {
  if (typeof value !== 'object' || value === null) return null;
  const { reportId, receivedAt } = value as Record<string, unknown>;
  return typeof reportId === 'string' && reportId !== '' && typeof receivedAt === 'string' ? { reportId, receivedAt } : null;
}

/** The preview answer, or null when it is not one. */
export function read_feedback_preview(value: unknown): FeedbackPreview | null {
  if (typeof value !== 'object' || value === null) return null;
  const { report, receipt, submitting } = value as Record<string, unknown>;
  if (typeof report !== 'string' || typeof submitting !== 'boolean') return null;
  const read = receipt === null ? null : read_feedback_receipt(receipt);
  if (receipt !== null && read === null) return null;
  return { report, receipt: read, submitting };
}
