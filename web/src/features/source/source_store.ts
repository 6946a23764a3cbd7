// The source record of each block workspace, saved with the workspace's state under its own key.
import * as Blockly from 'blockly/core';
import { k_source_state_key, same_record, sync_after_generation, validate_source_record, type SourceRecord } from '../../core/source_mode/record';

type Listener = (record: SourceRecord | null) => void;

/** One workspace's record: set validates and tells the subscribers. */
export class SourceStore {
  private current: SourceRecord | null = null;
  private readonly listeners = new Set<Listener>();

  record(): SourceRecord | null {
    return this.current;
  }

  set(record: SourceRecord | null): void {
    const next = record === null ? null : validate_source_record(record);
    if (same_record(next, this.current)) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener(next);
  }

  /** Called at once with the current record and after every change. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.current);
    return () => this.listeners.delete(listener);
  }

  /** Merges newly generated code into the record. */
  sync(generated: string): SourceRecord {
    const next = sync_after_generation(this.current, generated);
    this.set(next);
    return next;
  }
}

const stores = new WeakMap<Blockly.Workspace, SourceStore>();

export function source_store(workspace: Blockly.Workspace): SourceStore {
  let store = stores.get(workspace);
  if (!store) {
    store = new SourceStore();
    stores.set(workspace, store);
  }
  return store;
}

class SourceSerializer implements Blockly.serialization.ISerializer {
  priority = 0;

  save(workspace: Blockly.Workspace): SourceRecord | null {
    return stores.get(workspace)?.record() ?? null;
  }

  load(state: unknown, workspace: Blockly.Workspace): void {
    source_store(workspace).set(validate_source_record(state));
  }

  clear(workspace: Blockly.Workspace): void {
    stores.get(workspace)?.set(null);
  }
}

if (!Blockly.registry.hasItem(Blockly.registry.Type.SERIALIZER, k_source_state_key)) {
  Blockly.serialization.registry.register(k_source_state_key, new SourceSerializer());
}
