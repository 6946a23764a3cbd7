// A banner across the top of the page while the socket to the core is down. Until the page has been
// connected once it stays quiet: the first connection is part of loading. Once the socket is refused,
// it says whether the core still answers (it was restarted and would not hand this page its new token)
// or not (it stopped), and what the user can do.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { on_connection_state, type ConnectionState } from '../../bridge/ipc';
import { useBilingual } from '../../i18n/i18n';

type Follow = (listener: (state: ConnectionState) => void) => () => void;
type Probe = () => Promise<boolean>;

/** Whether the page's own address still answers. */
const probe_page_host: Probe = () =>
  fetch(`${location.origin}/`, { method: 'HEAD', cache: 'no-store' }).then(
    (answer) => answer.ok,
    () => false,
  );

/** `follow` and `probe` are the page's connection and host unless a test hands in its own. */
export function ConnectionBanner({ follow = on_connection_state, probe = probe_page_host }: { follow?: Follow; probe?: Probe }) {
  const { pick } = useBilingual();
  const { t } = useTranslation();
  const [state, setState] = useState<ConnectionState>('connecting');
  const [wasConnected, setWasConnected] = useState(false);
  const [hostAnswers, setHostAnswers] = useState<boolean | null>(null);
  useEffect(
    () =>
      follow((next) => {
        setState(next);
        if (next === 'connected') setWasConnected(true);
      }),
    [follow],
  );
  useEffect(() => {
    if (state !== 'refused') return;
    let current = true;
    void probe().then((answers) => current && setHostAnswers(answers));
    return () => {
      current = false;
    };
  }, [state, probe]);
  if (!wasConnected || state === 'connected') return null;
  const text =
    state === 'replaced'
      ? t('app.connection.replacedNotice')
      : state !== 'refused' || hostAnswers === null
      ? pick('与 Zarn 核心的连接已断开，正在重新连接…编译、上传和保存暂不可用。', 'Connection to the Zarn core lost; reconnecting… Compile, upload and save are unavailable until it is back.')
      : hostAnswers
        ? pick(
            'Zarn 核心已重新启动，此页面的旧访问令牌已失效，无法再连接。请先复制出未保存的修改，然后打开核心启动时打印的新地址（桌面版请关闭此窗口并重新打开 Zarn LAB）。',
            "The Zarn core was restarted: this page's old access token is no longer valid, so it cannot reconnect. Copy out any unsaved changes, then open the new address the core printed when it started (in the desktop app, close this window and open Zarn LAB again).",
          )
        : pick(
            '无法连接 Zarn 核心：它已停止，或在另一个地址上运行。请重新启动 Zarn LAB，并打开它打印的地址；未保存的修改请先复制出来。',
            'The Zarn core cannot be reached: it stopped or runs at another address. Start Zarn LAB again and open the address it prints; copy out any unsaved changes first.',
          );
  return (
    <div className="connection-banner" role="alert" data-zarn-role="connection-banner" data-connection-state={state}>
      {text}
    </div>
  );
}
