// English texts of the interface, with the same key tree as the Chinese ones: one file per namespace in
// en_us/, assembled here.
import type { Dictionary } from './dictionary';
import { build } from './en_us/build';
import { common } from './en_us/common';
import { editor } from './en_us/editor';
import { health } from './en_us/health';
import { libraries } from './en_us/libraries';
import { recovery } from './en_us/recovery';
import { serial } from './en_us/serial';

export const en_us: Dictionary = { common, libraries, serial, build, health, recovery, editor };
