// Plans, schedules and cancels a move of the application's data storage while the application is
// not running, and, for the launcher, carries a scheduled move out before the application starts.
//
//   node storage-cli.mjs plan|schedule <target> <installRoot> true|false
//   node storage-cli.mjs cancel
//   node storage-cli.mjs start
//
// ZARN_STORAGE_LOCATOR names the storage configuration file. The answer is one JSON document on
// standard output; a refusal is one message on standard error and exit code 1. "start" writes the
// configuration when there is none, carries out a scheduled move and prints the data folder the
// application is to use; a move that fails is undone, its schedule dropped, and the reason printed on
// standard error with exit code 2, the data staying where it was.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const MARKER = "storage-pending.json";

class Refusal extends Error {}

function refuse(message) {
  throw new Refusal(message);
}

function readConfiguration(locator) {
  let text;
  try {
    text = fs.readFileSync(locator, "utf8");
  } catch (error) {
    refuse(`无法读取存储配置：${error.message}`);
  }
  let document;
  try {
    document = JSON.parse(text);
  } catch (error) {
    refuse(`存储配置不是有效的 JSON：${error.message}`);
  }
  if (document === null || typeof document !== "object" || Array.isArray(document)) {
    refuse("存储配置不是 JSON 对象");
  }
  if (typeof document.root !== "string" || !path.isAbsolute(document.root)) {
    refuse("存储配置缺少有效的数据目录");
  }
  return document;
}

function isInside(child, parent) {
  const relative = path.relative(parent, child);
  return relative !== "" && !relative.startsWith("..") && !path.isAbsolute(relative);
}

// As many links as the system follows in one path.
const LINK_LIMIT = 40;

// The path as the system resolves it, one name at a time: links followed, ".." taken after them, the
// part that does not exist yet kept as written. `existing` is its deepest folder that exists; `unstable`
// says a name was looked up below /proc (whose magic links name another folder for every process) or
// the links did not resolve.
function resolveFolder(folder) {
  const pending = names(path.isAbsolute(folder) ? folder : `${process.cwd()}/${folder}`);
  let existing = "/";
  const missing = [];
  let links = 0;
  const result = (unstable) => ({ existing, unstable, path: path.join(existing, ...missing) });
  while (pending.length > 0) {
    const name = pending.pop();
    if (name === "..") {
      if (missing.length > 0) missing.pop();
      else existing = path.dirname(existing);
      continue;
    }
    if (missing.length > 0) {
      missing.push(name);
      continue;
    }
    if (existing === "/proc" || existing.startsWith("/proc/")) return result(true);
    const next = path.join(existing, name);
    let status;
    try {
      status = fs.lstatSync(next);
    } catch {
      missing.push(name);
      continue;
    }
    if (!status.isSymbolicLink()) {
      existing = next;
      continue;
    }
    let target;
    try {
      target = fs.readlinkSync(next);
    } catch {
      return result(true);
    }
    if (++links > LINK_LIMIT) return result(true);
    if (path.isAbsolute(target)) existing = "/";
    pending.push(...names(target));
  }
  return result(false);
}

// The names of a path, the first last (a stack), with their ".." as written.
function names(text) {
  return text
    .split("/")
    .filter((name) => name !== "" && name !== ".")
    .reverse();
}

// The path with its links resolved.
function realForm(folder) {
  return resolveFolder(folder).path;
}

// The rule the application holds its data folder to at start (platform/dirs/system_folders): judged on
// the path it resolves to, never the file system root, a folder in one of the system's own trees (below
// /run only the users' runtime and media folders are users' own), a path through /proc, the home or a
// folder holding it; then by its nearest existing folder (itself when it exists): an existing folder is
// the user's, a folder it is made in the user's or root's, and neither is writable by other users.
const SYSTEM_TREES = new Set(["bin", "boot", "dev", "etc", "lib", "lib32", "lib64", "libx32", "opt", "proc", "run", "sbin", "srv", "sys", "usr", "var"]);
const USER_FOLDERS_IN_RUN = new Set(["user", "media"]);

function components(folder) {
  return path.resolve(folder).split(path.sep).filter(Boolean);
}

function isSystemFolder(folder, home) {
  const parts = components(folder);
  if (parts.length === 0) return true;
  if (SYSTEM_TREES.has(parts[0]) && !(parts[0] === "run" && parts.length >= 3 && USER_FOLDERS_IN_RUN.has(parts[1]))) {
    return true;
  }
  const homeParts = home ? components(home) : [];
  return home !== "" && parts.length <= homeParts.length && parts.every((part, i) => part === homeParts[i]);
}

// The resolved data folder `folder` names, or a refusal naming `folder` as given.
function checkDataFolder(folder) {
  const place = resolveFolder(folder);
  const home = os.homedir() ? realForm(os.homedir()) : "";
  if (place.unstable || isSystemFolder(place.path, home)) {
    refuse(`数据目录不能是系统文件夹或主目录 / A data folder cannot be a system folder or the home folder: '${folder}'`);
  }
  let status = null;
  try {
    status = fs.statSync(place.existing);
  } catch {
    // judged as another user's below
  }
  const madeThere = place.path !== place.existing;
  if (status === null || (status.uid !== process.geteuid() && !(madeThere && status.uid === 0))) {
    refuse(`数据目录不属于当前用户 / A data folder must belong to the current user: '${folder}'`);
  }
  if ((status.mode & 0o002) !== 0) {
    refuse(`数据目录不能是其他用户可写入的文件夹，也不能建在其中 / A data folder cannot be a folder other users can write to, nor be made in one: '${folder}'`);
  }
  return place.path;
}

function checkPlacement(target, root) {
  if (target === root) {
    refuse("目标目录与当前数据目录相同");
  }
  if (isInside(target, root)) {
    refuse("目标目录不能位于当前数据目录内");
  }
  if (isInside(root, target)) {
    refuse("目标目录不能包含当前数据目录");
  }
}

function checkTarget(target, root) {
  checkPlacement(target, root);
  // A target below a link to the data folder lies inside it all the same.
  checkPlacement(realForm(target), realForm(root));
  let status;
  try {
    status = fs.lstatSync(target);
  } catch (error) {
    if (error.code === "ENOENT") {
      return;
    }
    refuse(`无法检查目标目录：${error.message}`);
  }
  if (!status.isDirectory()) {
    refuse("目标路径不是文件夹");
  }
  if (fs.readdirSync(target).length !== 0) {
    refuse("目标目录不为空");
  }
}

// The target itself when it exists, else the nearest folder above it that does.
function existingFolderOf(target) {
  let folder = target;
  while (!fs.existsSync(folder)) {
    const parent = path.dirname(folder);
    if (parent === folder) break;
    folder = parent;
  }
  return folder;
}

function checkWritable(target) {
  const folder = existingFolderOf(target);
  let status;
  try {
    status = fs.statSync(folder);
  } catch (error) {
    refuse(`无法检查目标目录：${error.message}`);
  }
  if (!status.isDirectory()) {
    refuse(`目标目录无法创建：${folder} 不是文件夹`);
  }
  try {
    fs.accessSync(folder, fs.constants.W_OK);
  } catch {
    refuse(`目标目录不可写：${folder}`);
  }
}

function availableBytes(target) {
  try {
    const disk = fs.statfsSync(existingFolderOf(target));
    return disk.bavail * disk.bsize;
  } catch {
    return 0;
  }
}

// Files and bytes of regular files below a folder; links are counted as themselves and never followed.
function folderSize(folder) {
  const size = { files: 0, bytes: 0 };
  let status;
  try {
    status = fs.lstatSync(folder);
  } catch {
    return size;
  }
  if (!status.isDirectory()) {
    return status.isFile() ? { files: 1, bytes: status.size } : size;
  }
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const child = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      const inner = folderSize(child);
      size.files += inner.files;
      size.bytes += inner.bytes;
    } else if (entry.isFile()) {
      size.files += 1;
      size.bytes += fs.lstatSync(child).size;
    }
  }
  return size;
}

function buildPlan(configuration, target, installRoot, includeExternal) {
  if (!path.isAbsolute(target)) {
    refuse("目标目录必须是绝对路径");
  }
  const root = path.resolve(configuration.root);
  // What is planned, scheduled and later moved to is the path judged, not the text given.
  const normalizedTarget = checkDataFolder(target);
  checkTarget(normalizedTarget, root);
  checkWritable(normalizedTarget);
  const assets = typeof configuration.assets === "string" ? path.resolve(configuration.assets) : null;
  const externalAssets = assets !== null && assets !== root;
  const moves = [{ kind: "root", from: root, to: normalizedTarget, ...folderSize(root) }];
  let newAssets = externalAssets ? assets : normalizedTarget;
  if (externalAssets && includeExternal) {
    newAssets = path.join(normalizedTarget, "assets");
    moves.push({ kind: "assets", from: assets, to: newAssets, ...folderSize(assets) });
  }
  const bytes = moves.reduce((sum, move) => sum + move.bytes, 0);
  return {
    operation: "plan",
    target: normalizedTarget,
    includeExternal,
    installRoot,
    current: { root, assets },
    next: { root: normalizedTarget, assets: newAssets },
    moves,
    files: moves.reduce((sum, move) => sum + move.files, 0),
    bytes,
    totalBytes: bytes,
    available: availableBytes(normalizedTarget),
  };
}

// Writes a JSON document beside its final name, flushes it, renames it into place and flushes the folder.
function writeDocument(file, content) {
  const temporary = `${file}.${process.pid}.tmp`;
  const handle = fs.openSync(temporary, "wx", 0o600);
  try {
    fs.writeSync(handle, JSON.stringify(content, null, 2));
    fs.fsyncSync(handle);
  } finally {
    fs.closeSync(handle);
  }
  fs.renameSync(temporary, file);
  const folder = fs.openSync(path.dirname(file), "r");
  try {
    fs.fsyncSync(folder);
  } finally {
    fs.closeSync(folder);
  }
}

// The Documents folder of the desktop's user folders, else ~/Documents.
function documentsFolder() {
  const home = os.homedir();
  const config = process.env.XDG_CONFIG_HOME || path.join(home, ".config");
  try {
    const line = fs
      .readFileSync(path.join(config, "user-dirs.dirs"), "utf8")
      .split("\n")
      .find((entry) => entry.startsWith("XDG_DOCUMENTS_DIR="));
    const value = line?.slice("XDG_DOCUMENTS_DIR=".length).replace(/^"|"$/g, "").replace(/^\$HOME/, home);
    if (value && path.isAbsolute(value)) return value;
  } catch {
    // no user folders file: the usual place
  }
  return path.join(home, "Documents");
}

// The data folder the application picks for itself: an explicit one, else the first of its per-user
// candidates that exists, else the first that can be made.
function defaultRoot() {
  if (process.env.ZARN_V91_DATA_ROOT) return path.resolve(process.env.ZARN_V91_DATA_ROOT);
  const home = os.homedir();
  const candidates = [
    path.join(documentsFolder(), "Zarn"),
    path.join(process.env.XDG_DATA_HOME || path.join(home, ".local", "share"), "Lumbrisk", "Zarn"),
    path.join(home, ".zarn"),
  ];
  const existing = candidates.find((candidate) => fs.existsSync(candidate));
  if (existing) return existing;
  for (const candidate of candidates) {
    try {
      fs.mkdirSync(candidate, { recursive: true });
      return candidate;
    } catch {
      // the next candidate
    }
  }
  refuse("没有可写的数据目录");
}

function privateTempRoot() {
  return process.env.XDG_RUNTIME_DIR ? path.join(process.env.XDG_RUNTIME_DIR, "zarn") : path.join(os.tmpdir(), `zarn-${process.getuid()}`);
}

function initialConfiguration() {
  const root = defaultRoot();
  return {
    root,
    assets: root,
    temp: privateTempRoot(),
    projects: process.env.ZARN_V91_PROJECTS_ROOT || path.join(documentsFolder(), "Ostrel", "Projects"),
    previousRoots: [],
  };
}

// Copies a folder tree, links as links (never followed); the target must not exist yet.
function copyTree(from, to) {
  fs.cpSync(from, to, { recursive: true, verbatimSymlinks: true, errorOnExist: true, force: false, preserveTimestamps: true });
}

// Moves one folder: a rename on the same disk, else a copy. Returns how to undo the move and how to
// finish it; the source of a copy is removed only once the new configuration is in place.
function moveFolder(move) {
  fs.mkdirSync(path.dirname(move.to), { recursive: true });
  if (fs.existsSync(move.to)) {
    if (!fs.lstatSync(move.to).isDirectory() || fs.readdirSync(move.to).length !== 0) refuse(`目标目录不为空：${move.to}`);
    fs.rmdirSync(move.to);
  }
  try {
    fs.renameSync(move.from, move.to);
    return { undo: () => fs.renameSync(move.to, move.from), finish: () => {} };
  } catch (error) {
    if (error.code !== "EXDEV") throw error;
  }
  const removeCopy = () => fs.rmSync(move.to, { recursive: true, force: true });
  try {
    copyTree(move.from, move.to);
  } catch (error) {
    removeCopy();
    throw error;
  }
  return { undo: removeCopy, finish: () => fs.rmSync(move.from, { recursive: true, force: true }) };
}

// Carries out the scheduled move: every folder moved and the configuration naming the new places, or
// everything as it was. The schedule is used up either way.
function applyScheduledMove(locator, markerPath, configuration) {
  const moved = [];
  let next;
  try {
    const scheduled = JSON.parse(fs.readFileSync(markerPath, "utf8"));
    if (path.resolve(scheduled.current?.root ?? "") !== path.resolve(configuration.root)) {
      refuse("待执行的迁移与当前数据目录不符");
    }
    const moves = scheduled.moves ?? [];
    // Only the folders the configuration names are ever moved, whatever else the schedule says.
    const sources = { root: configuration.root, assets: configuration.assets };
    if (!moves.every((move) => typeof move.from === "string" && typeof sources[move.kind] === "string" && path.resolve(move.from) === path.resolve(sources[move.kind]))) {
      refuse("待执行的迁移与当前数据目录不符");
    }
    // A schedule is a file anyone could have edited: its destinations are held to the rule of the
    // data folder before anything moves.
    // Each is judged again here and used as resolved now, whatever it resolved to when scheduled.
    const judged = (destination) => {
      if (typeof destination !== "string" || !path.isAbsolute(destination)) refuse("待执行的迁移缺少有效的目标目录");
      return checkDataFolder(destination);
    };
    const resolvedMoves = moves.map((move) => ({ ...move, to: judged(move.to) }));
    const nextRoot = judged(scheduled.next?.root);
    const nextAssets = judged(scheduled.next?.assets);
    for (const move of resolvedMoves) {
      if (fs.existsSync(move.from)) moved.push(moveFolder(move));
    }
    next = {
      ...configuration,
      root: nextRoot,
      assets: nextAssets,
      previousRoots: [...new Set([...(configuration.previousRoots ?? []), configuration.root])],
    };
    writeDocument(locator, next);
  } catch (error) {
    for (const step of moved.reverse()) {
      try {
        step.undo();
      } catch {
        // the other folders are still put back
      }
    }
    fs.rmSync(markerPath, { force: true });
    throw error;
  }
  fs.rmSync(markerPath, { force: true });
  // A source left behind here is an extra copy, never lost data.
  for (const step of moved) step.finish();
  return next;
}

// The configuration for the start of the application: written once, then with any scheduled move done.
function start(locator, markerPath) {
  if (!fs.existsSync(locator)) {
    fs.mkdirSync(path.dirname(locator), { recursive: true });
    writeDocument(locator, initialConfiguration());
  }
  const configuration = readConfiguration(locator);
  if (!fs.existsSync(markerPath)) return configuration;
  if (!fs.lstatSync(markerPath).isFile()) {
    // No schedule this script wrote: it is dropped, or the launcher is told it cannot be.
    try {
      fs.rmSync(markerPath);
    } catch (error) {
      refuse(`无法移除待执行的迁移标记 ${markerPath}：${error.message}`);
    }
    return configuration;
  }
  try {
    return applyScheduledMove(locator, markerPath, configuration);
  } catch (error) {
    process.stderr.write(`数据迁移未执行，数据仍在 ${configuration.root}：${error.message}\n`);
    process.exitCode = 2;
    return configuration;
  }
}

function parseFlag(text) {
  if (text === "true") return true;
  if (text === "false") return false;
  refuse(`无效的参数：${text}`);
}

function run(argv) {
  const locator = process.env.ZARN_STORAGE_LOCATOR;
  if (!locator) {
    refuse("缺少存储配置路径");
  }
  const markerPath = path.join(path.dirname(locator), MARKER);
  const [operation, target, installRoot, includeText] = argv;
  if (operation === "start") {
    if (argv.length !== 1) refuse("start 不接受参数");
    return start(locator, markerPath).root;
  }
  if (operation === "cancel") {
    if (argv.length !== 1) refuse("cancel 不接受参数");
    const pending = fs.existsSync(markerPath);
    if (pending) fs.rmSync(markerPath, { force: true });
    return { operation: "cancel", cancelled: pending };
  }
  if (operation !== "plan" && operation !== "schedule") {
    refuse(`未知操作：${operation ?? ""}`);
  }
  if (argv.length !== 4) {
    refuse(`${operation} 需要目标目录、安装目录和是否包含外部资源`);
  }
  const configuration = readConfiguration(locator);
  const plan = buildPlan(configuration, target, installRoot, parseFlag(includeText));
  if (operation === "plan") {
    return plan;
  }
  if (fs.existsSync(markerPath)) {
    refuse("已有待执行的数据迁移");
  }
  const scheduled = { ...plan, operation: "schedule", scheduledAt: new Date().toISOString() };
  writeDocument(markerPath, scheduled);
  return { ...scheduled, marker: markerPath };
}

try {
  const answer = run(process.argv.slice(2));
  process.stdout.write(typeof answer === "string" ? `${answer}\n` : JSON.stringify(answer));
} catch (error) {
  process.stderr.write(`${error instanceof Refusal ? error.message : `数据迁移脚本失败：${error.message}`}\n`);
  process.exitCode = 1;
}
