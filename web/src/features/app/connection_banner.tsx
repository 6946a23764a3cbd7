// A banner across the top of the page while the socket to the core is down. Until the page has been
// connected once it stays quiet: the first connection is part of loading.
import { useEffect, useState } from 'react';
import { on_connection_state, type ConnectionState } from '../../bridge/ipc';
import { useBilingual } from '../../i18n/i18n';

type Follow = (listener: (state: ConnectionState) => void) => () => void;

/** `follow` is the page's connection unless a test hands in its own. */
export function ConnectionBanner({ follow = on_connection_state }: { follow?: Follow }) {
  const { pick } = useBilingual();
  const [state, setState] = useState<ConnectionState>('connecting');
  const [wasConnected, setWasConnected] = useState(false);
  useEffect(
    () =>
      follow((next) => {
        setState(next);
        if (next === 'connected') setWasConnected(true);
      }),
    [follow],
  );
  if (!wasConnected || state === 'connected') return null;
  return (
    <div className="connection-banner" role="alert" data-zarn-role="connection-banner" data-connection-state={state}>
      {pick('与 Zarn 核心的连接已断开，正在重新连接…编译、上传和保存暂不可用。', 'Connection to the Zarn core lost; reconnecting… Compile, upload and save are unavailable until it is back.')}
    </div>
  );
}
