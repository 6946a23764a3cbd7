// The frame of the project page: header groups, the editing stage and the docks around it. Each concern
// lives in a hook or view of its own beside this file, joined into one page object by `useWorkspacePage`.
import { useRef } from 'react';
import { useFocusPlace, type FocusHandover } from '../../components/focus_place';
import { error_text } from '../../core/commands/error_text';
import { choose_project_file } from '../app/folder_browser';
import { ProgressOverlay } from '../build/progress_overlay';
import { WorkspaceDialogs } from './workspace_dialogs';
import { WorkspaceHeader } from './workspace_header';
import { WorkspaceMain } from './workspace_main';
import { useWorkspacePage, type WorkspaceProps } from './workspace_page';

export function Workspace({
  focusHandover,
  ...props
}: WorkspaceProps & {
  /** Where the focus was in the workspace this one replaces (the header's Open project, say). */
  focusHandover: FocusHandover;
}) {
  const root = useRef<HTMLDivElement>(null);
  useFocusPlace(root, focusHandover);
  const page = useWorkspacePage(props);
  const { ws, layout, session } = page;

  const openAnother = async () => {
    if (!(await page.leaveGuard.leave())) return;
    try {
      const path = await choose_project_file({ kind: 'open', title: ws.t('editor:workspace.openProject') });
      if (path) props.onOpenProject(path);
    } catch (error) {
      ws.notify(error_text(error), 'error');
    }
  };

  return (
    <div ref={root} className="workspace" data-zarn-role="workspace" data-view-mode={layout.viewMode} data-zarn-draft-check={session.drafts.offerChecked ? 'done' : 'pending'}>
      <WorkspaceHeader page={page} onBack={props.onBack} onOpen={() => void openAnother()} />
      <WorkspaceMain page={page} />
      <ProgressOverlay runner={page.builds.runner} />
      {page.leaveGuard.question}
      <WorkspaceDialogs page={page} />
    </div>
  );
}
