// Mutators of the blocks whose shape grows: the switch block and the array
// blocks. Mutations are stored as XML attributes on <mutation>:
// controls_switch_custom "cases" and "default"; array_declare_1d_custom and
// array_row_literal_custom "items"; array_declare_2d_init_custom "rows";
// array_declare_nd_custom "dims"; array_get_nd_custom and array_set_nd_custom
// "indices".

import * as Blockly from 'blockly/core';
import type { Block, Connection, Workspace } from 'blockly/core';

type MutableBlock = Block & Record<string, unknown>;

function newSubBlock(workspace: Workspace, type: string): Block {
  const block = workspace.newBlock(type);
  (block as unknown as { initSvg?: () => void }).initSvg?.();
  return block;
}

function itemChain(container: Block): Block[] {
  const items: Block[] = [];
  for (let item = container.getInputTargetBlock('STACK'); item; item = item.getNextBlock()) {
    if (!item.isInsertionMarker()) items.push(item);
  }
  return items;
}

function chainItems(container: Block, items: Block[]): void {
  let connection = container.getInput('STACK')?.connection ?? null;
  for (const item of items) {
    if (connection && item.previousConnection) connection.connect(item.previousConnection);
    connection = item.nextConnection;
  }
}

interface CountMutator {
  name: string;
  attribute: string;
  min: number;
  initialCount: (block: Block) => number;
  container: string;
  item: string;
  /** Adds the piece of the shape for index `i` (inputs or a row with fields). */
  addPiece: (block: Block, i: number) => void;
  /** Removes the piece for index `i`. */
  removePiece: (block: Block, i: number) => void;
  /** Inputs that stay after the counted pieces. */
  trailing?: (block: Block) => void;
  /** The value connection of piece `i`, kept across compose; null for field rows. */
  connectionOf?: (block: Block, i: number) => Connection | null;
}

const k_count = 'zarnCount';
const k_saved = 'zarnSaved';

function countOf(block: Block): number {
  return (block as MutableBlock)[k_count] as number;
}

function updateShape(spec: CountMutator, block: Block, count: number): void {
  const current = ((block as MutableBlock)[k_count] as number | undefined) ?? 0;
  for (let i = current - 1; i >= count; i -= 1) spec.removePiece(block, i);
  for (let i = current; i < count; i += 1) spec.addPiece(block, i);
  (block as MutableBlock)[k_count] = count;
  spec.trailing?.(block);
}

function registerCountMutator(spec: CountMutator): void {
  if (Blockly.Extensions.isRegistered(spec.name)) Blockly.Extensions.unregister(spec.name);
  const mixin = {
    mutationToDom(this: Block): Element {
      const mutation = Blockly.utils.xml.createElement('mutation');
      mutation.setAttribute(spec.attribute, String(countOf(this)));
      return mutation;
    },
    domToMutation(this: Block, xml: Element): void {
      const parsed = parseInt(xml.getAttribute(spec.attribute) ?? '', 10);
      updateShape(spec, this, Math.max(spec.min, Number.isNaN(parsed) ? spec.initialCount(this) : parsed));
    },
    decompose(this: Block, workspace: Workspace): Block {
      const container = newSubBlock(workspace, spec.container);
      const items = Array.from({ length: countOf(this) }, () => newSubBlock(workspace, spec.item));
      chainItems(container, items);
      return container;
    },
    compose(this: Block, container: Block): void {
      const items = itemChain(container);
      const count = Math.max(spec.min, items.length);
      const saved = items.map((item) => (item as MutableBlock)[k_saved] as Connection | null | undefined);
      // Disconnect what moves so that shrinking never drops a kept block.
      for (let i = 0; i < countOf(this); i += 1) {
        const connection = spec.connectionOf?.(this, i);
        const target = connection?.targetConnection;
        if (target && !saved.includes(target)) connection?.disconnect();
      }
      updateShape(spec, this, count);
      saved.forEach((target, i) => {
        const connection = spec.connectionOf?.(this, i);
        if (target && connection && connection.targetConnection !== target) connection.connect(target);
      });
    },
    saveConnections(this: Block, container: Block): void {
      itemChain(container).forEach((item, i) => {
        (item as MutableBlock)[k_saved] = spec.connectionOf?.(this, i)?.targetConnection ?? null;
      });
    },
  };
  Blockly.Extensions.registerMutator(
    spec.name,
    mixin,
    function (this: Block) {
      updateShape(spec, this, Math.max(spec.min, spec.initialCount(this)));
    },
    [spec.item],
  );
}

function valueConnection(prefix: string) {
  return (block: Block, i: number) => block.getInput(`${prefix}${i}`)?.connection ?? null;
}

function removeInput(prefix: string) {
  return (block: Block, i: number) => {
    block.removeInput(`${prefix}${i}`, true);
  };
}

function moveToEnd(block: Block, name: string): void {
  if (block.getInput(name)) block.moveInputBefore(name, null);
}

function switchMutator(): void {
  const name = 'zarn_switch_mutator';
  if (Blockly.Extensions.isRegistered(name)) Blockly.Extensions.unregister(name);
  type SwitchBlock = MutableBlock & { zarnCases: number; zarnDefault: boolean };
  const shape = (block: SwitchBlock, cases: number, hasDefault: boolean) => {
    for (let i = block.zarnCases - 1; i >= cases; i -= 1) {
      block.removeInput(`CASE_VAL${i}`, true);
      block.removeInput(`CASE_DO${i}`, true);
    }
    for (let i = block.zarnCases; i < cases; i += 1) {
      block.appendValueInput(`CASE_VAL${i}`).appendField('如果是');
      block.appendStatementInput(`CASE_DO${i}`).appendField('就执行');
    }
    if (!hasDefault) block.removeInput('DEFAULT', true);
    else if (!block.getInput('DEFAULT')) block.appendStatementInput('DEFAULT').appendField('其他情况执行');
    moveToEnd(block, 'DEFAULT');
    block.zarnCases = cases;
    block.zarnDefault = hasDefault;
  };
  const mixin = {
    mutationToDom(this: SwitchBlock): Element {
      const mutation = Blockly.utils.xml.createElement('mutation');
      mutation.setAttribute('cases', String(this.zarnCases));
      mutation.setAttribute('default', this.zarnDefault ? '1' : '0');
      return mutation;
    },
    domToMutation(this: SwitchBlock, xml: Element): void {
      const cases = parseInt(xml.getAttribute('cases') ?? '', 10);
      shape(this, Number.isNaN(cases) ? 1 : Math.max(0, cases), xml.getAttribute('default') !== '0');
    },
    decompose(this: SwitchBlock, workspace: Workspace): Block {
      const container = newSubBlock(workspace, 'controls_switch_container');
      const items = Array.from({ length: this.zarnCases }, () => newSubBlock(workspace, 'controls_switch_case_item'));
      if (this.zarnDefault) items.push(newSubBlock(workspace, 'controls_switch_default_item'));
      chainItems(container, items);
      return container;
    },
    compose(this: SwitchBlock, container: Block): void {
      const items = itemChain(container);
      const cases = items.filter((item) => item.type === 'controls_switch_case_item');
      const defaultItem = items.find((item) => item.type === 'controls_switch_default_item');
      type Saved = { value?: Connection | null; body?: Connection | null };
      for (let i = 0; i < this.zarnCases; i += 1) {
        this.getInput(`CASE_VAL${i}`)?.connection?.disconnect();
        this.getInput(`CASE_DO${i}`)?.connection?.disconnect();
      }
      const savedDefault = defaultItem ? ((defaultItem as MutableBlock)[k_saved] as Saved | undefined)?.body : null;
      this.getInput('DEFAULT')?.connection?.disconnect();
      shape(this, cases.length, !!defaultItem);
      cases.forEach((item, i) => {
        const saved = (item as MutableBlock)[k_saved] as Saved | undefined;
        if (saved?.value) this.getInput(`CASE_VAL${i}`)?.connection?.connect(saved.value);
        if (saved?.body) this.getInput(`CASE_DO${i}`)?.connection?.connect(saved.body);
      });
      if (savedDefault) this.getInput('DEFAULT')?.connection?.connect(savedDefault);
    },
    saveConnections(this: SwitchBlock, container: Block): void {
      let caseIndex = 0;
      for (const item of itemChain(container)) {
        if (item.type === 'controls_switch_default_item') {
          (item as MutableBlock)[k_saved] = { body: this.getInput('DEFAULT')?.connection?.targetConnection ?? null };
        } else {
          (item as MutableBlock)[k_saved] = {
            value: this.getInput(`CASE_VAL${caseIndex}`)?.connection?.targetConnection ?? null,
            body: this.getInput(`CASE_DO${caseIndex}`)?.connection?.targetConnection ?? null,
          };
          caseIndex += 1;
        }
      }
    },
  };
  Blockly.Extensions.registerMutator(
    name,
    mixin,
    function (this: Block) {
      const block = this as SwitchBlock;
      block.zarnCases = 0;
      block.zarnDefault = false;
      shape(block, 1, true);
    },
    ['controls_switch_case_item', 'controls_switch_default_item'],
  );
}

/** A mutator over value inputs prefix0, prefix1, ... labelled by `labelOf` (no label when empty). */
function valueInputs(name: string, attribute: string, prefix: string, labelOf: (i: number) => string, initialCount: (block: Block) => number): CountMutator {
  return {
    name,
    attribute,
    min: 0,
    initialCount,
    container: 'array_values_container',
    item: 'array_values_item',
    addPiece: (block, i) => {
      const input = block.appendValueInput(`${prefix}${i}`);
      if (labelOf(i) !== '') input.appendField(labelOf(i));
    },
    removePiece: removeInput(prefix),
    connectionOf: valueConnection(prefix),
  };
}

/** Registers every mutator of the catalogue (again, when called twice). */
export function registerMutators(): void {
  switchMutator();
  registerCountMutator(valueInputs('zarn_array_1d_values_mutator', 'items', 'VALUE', (i) => (i === 0 ? '初值' : ''), () => 3));
  registerCountMutator({
    ...valueInputs('zarn_array_row_values_mutator', 'items', 'VALUE', (i) => (i === 0 ? '{' : ','), () => 3),
    trailing: (block) => {
      if (!block.getInput('CLOSE')) block.appendDummyInput('CLOSE').appendField('}');
      moveToEnd(block, 'CLOSE');
    },
  });
  registerCountMutator({
    ...valueInputs('zarn_array_2d_rows_mutator', 'rows', 'ROW', (i) => (i === 0 ? '并赋值' : ''), (block) => (block.workspace.isFlyout ? 0 : 1)),
    container: 'array_rows_container',
    item: 'array_rows_item',
  });
  registerCountMutator({
    name: 'zarn_array_nd_dims_mutator',
    attribute: 'dims',
    min: 2,
    initialCount: () => 4,
    container: 'array_dims_container',
    item: 'array_dims_item',
    addPiece: (block, i) => {
      block
        .appendDummyInput(`DIM${i}`)
        .appendField(`第${i + 1}维长度`)
        .appendField(new Blockly.FieldNumber(2, 1, 1024, 1), `DIMVAL${i}`);
    },
    removePiece: removeInput('DIM'),
  });
  registerCountMutator({
    name: 'zarn_array_nd_indices_mutator',
    attribute: 'indices',
    min: 2,
    initialCount: () => 4,
    container: 'array_indices_container',
    item: 'array_indices_item',
    addPiece: (block, i) => {
      block.appendValueInput(`IDX${i}`).setCheck('Number').appendField(`第${i + 1}维下标`);
    },
    removePiece: removeInput('IDX'),
    trailing: (block) => {
      if (block.type !== 'array_set_nd_custom') return;
      if (!block.getInput('VALUE')) block.appendValueInput('VALUE').appendField('值');
      moveToEnd(block, 'VALUE');
    },
    connectionOf: valueConnection('IDX'),
  });
}
