#!/usr/bin/env node
// Fails when a text the page throws or shows for a person is in one language only:
//   node web/scripts/person-texts.mjs [web/src folder]
// The lint is bundled by `npm run build:tools`; the web build runs it before bundling the page.
import { fileURLToPath } from 'node:url';
import { run_tool } from './tool-bundle.mjs';

const argv = process.argv.slice(2);
run_tool('person-texts', 'runPersonTexts', argv.length > 0 ? argv : [fileURLToPath(new URL('../src', import.meta.url))]);
