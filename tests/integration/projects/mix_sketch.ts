// Prints the sketch of a Blockly XML workspace, loaded the way the block editor loads XML.
import { readFileSync } from 'node:fs';

import * as Blockly from 'blockly/core';

import { createBoardGenerator, prepareBlocks } from '../../../web/src/blocks/arduino';
import { activePinOptions } from '../../../web/src/blocks/catalogue';

const [xmlFile, fqbn] = process.argv.slice(2);
prepareBlocks();
activePinOptions().activate(fqbn);
const workspace = new Blockly.Workspace();
Blockly.Xml.domToWorkspace(Blockly.utils.xml.textToDom(readFileSync(xmlFile, 'utf8')), workspace);
process.stdout.write(createBoardGenerator(fqbn).workspaceToCode(workspace));
