import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { discard_library, export_library, install_library, type LibraryCandidate } from '../../core/ai/library/library_host';
import { new_run_id } from '../../core/build_run/build_input';
import { error_text } from '../../core/commands/error_text';
import { library_ports } from './library_ports';
import type { ChatStore } from './use_chat_store';
import type { PanelLive } from './use_panel_live';
import { text_of_board } from '../../core/board_text/board_text';

type Card = { candidate: LibraryCandidate; loaded: boolean; identity: string } | null;

/**
 * The library mode, and the verified library it offers with the identity it was made on: installed at once
 * with the switch on, else offered on its card. A candidate that leaves the card is discarded.
 */
export function useLibraryCard(live: PanelLive, store: ChatStore, setStatus: (status: string | null) => void) {
  const { t } = useTranslation();
  const { board, candidateTarget } = live.props;
  const [libraryMode, setLibraryMode] = useState(false);
  const [autoInstall, setAutoInstall] = useState(true);
  const [libraryCard, setLibraryCard] = useState<Card>(null);
  const [libraryBusy, setLibraryBusy] = useState(false);
  const libraryInstall = useRef<AbortController | null>(null);

  const libraryIdentity = () => JSON.stringify({ fqbn: text_of_board(live.target.current.board), ...live.target.current.candidateTarget });
  const dropLibrary = (card: Card) => {
    if (card) void discard_library(library_ports(board, candidateTarget, setStatus), card.candidate.token);
  };
  const installCandidate = async (candidate: LibraryCandidate, identity: string, changed: string) => {
    const ports = library_ports(board, candidateTarget, setStatus);
    const controller = new AbortController();
    libraryInstall.current = controller;
    setLibraryBusy(true);
    try {
      await install_library(ports, candidate, controller.signal, setStatus, () => {
        if (libraryIdentity() !== identity) throw new Error(changed);
      });
      setLibraryCard({ candidate, loaded: true, identity });
      return true;
    } catch (error) {
      setStatus(controller.signal.aborted ? t('editor:aiPanel.installStoppedTheUnfinishedInstall') : error_text(error));
      return false;
    } finally {
      libraryInstall.current = null;
      setLibraryBusy(false);
    }
  };
  const offerLibrary = async (candidate: LibraryCandidate, identity: string) => {
    dropLibrary(libraryCard);
    setLibraryCard({ candidate, loaded: false, identity });
    if (!autoInstall) return;
    if (await installCandidate(candidate, identity, t('editor:aiPanel.theProjectOrBoardChanged'))) {
      setStatus(t('editor:aiPanel.libraryInstalledAndLoadedIts'));
      store.setChat((current) => ({
        ...current,
        messages: [
          ...current.messages,
          { id: new_run_id(), role: 'assistant', text: t(
              'editor:aiPanel.installedVIsLoadedWith', { name: candidate.name, version: candidate.version, length: candidate.types.length },
            ),
          },
        ],
      }));
    }
  };
  const cardRef = useRef(libraryCard);
  cardRef.current = libraryCard;
  useEffect(() => () => dropLibrary(cardRef.current), []);

  // The card's buttons.
  const card = libraryCard && {
    candidate: libraryCard.candidate,
    loaded: libraryCard.loaded,
    busy: libraryBusy,
    onStop: () => libraryInstall.current?.abort(),
    onInstall: () => {
      const { candidate, identity } = libraryCard;
      void installCandidate(candidate, identity, t('editor:aiPanel.theBoardProjectOrLibraries')).then(
        (done) => done && setStatus(t('editor:aiPanel.theNewLibraryIsInstalled')),
      );
    },
    onUse: () => {
      setLibraryMode(false);
      store.setPrompt(t('editor:aiPanel.buildAnExampleWithThe', { name: libraryCard.candidate.name }));
    },
    onExport: () =>
      void export_library(library_ports(board, candidateTarget, setStatus), libraryCard.candidate).then(
        (shown) => shown && setStatus(shown),
        (error) => setStatus(error_text(error)),
      ),
    onDiscard: () => {
      dropLibrary(libraryCard);
      setLibraryCard(null);
    },
  };

  return { libraryMode, setLibraryMode, autoInstall, setAutoInstall, card, offerLibrary };
}

export type LibraryCardState = ReturnType<typeof useLibraryCard>;
