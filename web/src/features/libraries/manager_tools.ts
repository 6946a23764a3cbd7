import type { Translate } from '../../i18n/i18n';
import type { ArduinoLibrary } from '../../core/libraries/arduino_libraries';
import type { BoardLibrary } from '../../core/libraries/block_libraries';
import type { Operation, OperationKind } from '../../core/libraries/library_operations';

export type Notify = (text: string, kind: 'success' | 'error') => void;
export type Pick = Translate;

/** What the tabs share: the board, its libraries, the Arduino list and the one operation slot. */
export interface ManagerTools {
  t: Pick;
  isEnglish: boolean;
  notify: Notify;
  /** Runs one operation; refused with a toast while another runs. */
  run: (start: { kind: OperationKind; label: string; stage: string; total?: number }, work: (step: (patch: Partial<Operation>) => void) => Promise<void>) => Promise<void>;
  blocked: boolean;
  blockedTitle: string | undefined;
  /** False once the dialog closed: late answers are dropped. */
  alive: () => boolean;
  board: string;
  packageId: string;
  libraries: BoardLibrary[];
  /** The board's libraries read again; null when the reload failed. */
  reloadBoard: () => Promise<BoardLibrary[] | null>;
  arduino: ArduinoLibrary[];
  reloadArduino: () => Promise<void>;
}

export interface InitialSearch {
  requestId: string;
  query: string;
}
