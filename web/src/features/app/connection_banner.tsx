// A banner across the top of the page while the socket to the core is down. Until the page has been
// connected once it stays quiet: the first connection is part of loading. Once the socket is refused,
// it says whether the core still answers (it was restarted and would not hand this page its new token)
// or not (it stopped), and what the user can do.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { on_connection_state, type ConnectionState } from '../../bridge/ipc';
import { k_open_timeout_ms } from '../../bridge/connection';


type Follow = (listener: (state: ConnectionState) => void) => () => void;
type Probe = () => Promise<boolean>;

/** Whether the page's own address still answers (another program that took it may never answer at all). */
const probe_page_host: Probe = () =>
  fetch(`${location.origin}/`, { method: 'HEAD', cache: 'no-store', signal: AbortSignal.timeout(k_open_timeout_ms) }).then(
    (answer) => answer.ok,
    () => false,
  );

/** `follow` and `probe` are the page's connection and host unless a test hands in its own. */
export function ConnectionBanner({ follow = on_connection_state, probe = probe_page_host }: { follow?: Follow; probe?: Probe }) {
  
  const { t } = useTranslation();
  const [state, setState] = useState<ConnectionState>('connecting');
  const [wasConnected, setWasConnected] = useState(false);
  const [hostAnswers, setHostAnswers] = useState<boolean | null>(null);
  // Once refused, the page goes on trying, and says what it found out meanwhile until a socket opens.
  const [refused, setRefused] = useState(false);
  useEffect(
    () =>
      follow((next) => {
        setState(next);
        if (next === 'refused') setRefused(true);
        if (next === 'connected') {
          setWasConnected(true);
          setRefused(false);
        }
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
      : !refused || hostAnswers === null
      ? t('common:connectionBanner.connectionToTheZarnCore')
      : hostAnswers
        ? t(
            'common:connectionBanner.theZarnCoreWasRestarted',
          )
        : t(
            'common:connectionBanner.theZarnCoreCannotBe',
          );
  return (
    <div className="connection-banner" role="alert" data-zarn-role="connection-banner" data-connection-state={state}>
      {text}
    </div>
  );
}
