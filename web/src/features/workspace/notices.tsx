// The workspace's single notice: a new one replaces the old; all but "loading" hide after 3 s.
import { useCallback, useEffect, useState } from 'react';

export type NoticeKind = 'info' | 'success' | 'error' | 'loading';

export interface Notice {
  id: number;
  message: string;
  kind: NoticeKind;
}

const k_notice_ms = 3000;

export function useNotices() {
  const [notice, setNotice] = useState<Notice | null>(null);
  const show = useCallback((message: string, kind: NoticeKind = 'info') => {
    setNotice((previous) => ({ id: (previous?.id ?? 0) + 1, message, kind }));
  }, []);
  useEffect(() => {
    if (!notice || notice.kind === 'loading') return;
    const timer = setTimeout(() => setNotice(null), k_notice_ms);
    return () => clearTimeout(timer);
  }, [notice]);
  return { notice, show, hide: () => setNotice(null) };
}

export function NoticeView({ notice }: { notice: Notice | null }) {
  if (!notice) return null;
  return (
    <div className={`notice floating notice-${notice.kind}`} role={notice.kind === 'error' ? 'alert' : 'status'}>
      {notice.message}
    </div>
  );
}
