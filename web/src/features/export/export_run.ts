// One export action at a time: which one runs, and the failure of the last one with its prefix.
import { useState } from 'react';
import { error_text } from '../../core/commands/error_text';

export function useExportRun<Action extends string>() {
  const [running, setRunning] = useState<Action | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const run = async (action: Action, work: () => Promise<void>, prefix: string) => {
    setRunning(action);
    setFailure(null);
    try {
      await work();
    } catch (error) {
      setFailure(`${prefix}${error_text(error)}`);
    } finally {
      setRunning(null);
    }
  };
  return { running, setRunning, failure, run };
}
