// Chinese texts of the interface: one file per namespace in zh_cn/, assembled here.
import { build } from './zh_cn/build';
import { common } from './zh_cn/common';
import { editor } from './zh_cn/editor';
import { health } from './zh_cn/health';
import { libraries } from './zh_cn/libraries';
import { recovery } from './zh_cn/recovery';
import { serial } from './zh_cn/serial';

export const zh_cn = { common, libraries, serial, build, health, recovery, editor };
