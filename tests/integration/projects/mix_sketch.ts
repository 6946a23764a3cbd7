// Prints the sketch of a Blockly XML workspace, loaded the way the block editor loads XML.
import { readFileSync } from 'node:fs';

import * as Blockly from 'blockly/core';

import { createBoardGenerator, prepareBlocks } from '../../../web/src/blocks/arduino';
import { activePinOptions } from '../../../web/src/blocks/catalogue';
import { parse_board_text } from '../../../web/src/core/board_text/board_text';

const [xmlFile, fqbn] = process.argv.slice(2);
prepareBlocks();
activePinOptions().activate(fqbn);
const workspace = new Blockly.Workspace();
Blockly.Xml.domToWorkspace(Blockly.utils.xml.textToDom(readFileSync(xmlFile, 'utf8')), workspace);
process.stdout.write(createBoardGenerator(parse_board_text(fqbn)).workspaceToCode(workspace));
