// The interface's own line icons, drawn in the text colour: they render the same on every system,
// where emoji and rare symbols depend on the fonts installed.
import type { ReactNode } from 'react';

export type IconName = 'folder' | 'file' | 'trash' | 'copy' | 'pin' | 'pinned';

const k_paths: Record<IconName, ReactNode> = {
  folder: <path d="M2.5 5.5a1 1 0 0 1 1-1h3.2l1.6 1.6h4.2a1 1 0 0 1 1 1v5.4a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1z" />,
  file: <path d="M4.5 2.5h4.5l2.5 2.5v8.5h-7zM9 2.5V5h2.5" />,
  trash: <path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5M7 7v4M9 7v4" />,
  copy: (
    <>
      <rect x="5.5" y="5.5" width="7.5" height="7.5" rx="1" />
      <path d="M10.5 5.5V4a1 1 0 0 0-1-1H4a1 1 0 0 0-1 1v5.5a1 1 0 0 0 1 1h1.5" />
    </>
  ),
  pin: <path d="M6 2.5h4l-.5 4 2.5 2.5H4l2.5-2.5zM8 9v4.5" />,
  pinned: <path d="M6 2.5h4l-.5 4 2.5 2.5H4l2.5-2.5zM8 9v4.5" fill="currentColor" />,
};

/** An icon of 16 CSS pixels (1em with `inline`), hidden from assistive technology: its button names it. */
export function Icon({ name }: { name: IconName }) {
  return (
    <svg className="icon" data-zarn-icon={name} viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      {k_paths[name]}
    </svg>
  );
}
