// The behaviour check's own thread: a runaway firmware can stall the simulation here, never the page.
import { run_behavior_check, type Firmware } from '../../core/ai/behavior/simulation';

self.onmessage = (event: MessageEvent<{ firmware: Firmware; contract: unknown }>) => {
  try {
    const result = run_behavior_check(event.data.firmware, event.data.contract, (scenario) => self.postMessage({ progress: scenario }));
    self.postMessage({ result });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
