// Plans, schedules and cancels a move of the application's data storage while the application is
// not running. The launcher performs a scheduled move at the next start and removes the marker.
//
//   node storage-cli.mjs plan|schedule <target> <installRoot> true|false
//   node storage-cli.mjs cancel
//
// ZARN_STORAGE_LOCATOR names the storage configuration file. The answer is one JSON document on
// standard output; a refusal is one message on standard error and exit code 1.

import fs from "node:fs";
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

function checkTarget(target, root) {
  if (target === root) {
    refuse("目标目录与当前数据目录相同");
  }
  if (isInside(target, root)) {
    refuse("目标目录不能位于当前数据目录内");
  }
  if (isInside(root, target)) {
    refuse("目标目录不能包含当前数据目录");
  }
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

// Bytes of regular files below a folder; links are counted as themselves and never followed.
function folderBytes(folder) {
  let total = 0;
  let status;
  try {
    status = fs.lstatSync(folder);
  } catch {
    return 0;
  }
  if (!status.isDirectory()) {
    return status.isFile() ? status.size : 0;
  }
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const child = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      total += folderBytes(child);
    } else if (entry.isFile()) {
      total += fs.lstatSync(child).size;
    }
  }
  return total;
}

function buildPlan(configuration, target, installRoot, includeExternal) {
  if (!path.isAbsolute(target)) {
    refuse("目标目录必须是绝对路径");
  }
  const root = path.resolve(configuration.root);
  const normalizedTarget = path.resolve(target);
  checkTarget(normalizedTarget, root);
  const assets = typeof configuration.assets === "string" ? path.resolve(configuration.assets) : null;
  const externalAssets = assets !== null && assets !== root;
  const moves = [{ kind: "root", from: root, to: normalizedTarget, bytes: folderBytes(root) }];
  let newAssets = externalAssets ? assets : normalizedTarget;
  if (externalAssets && includeExternal) {
    newAssets = path.join(normalizedTarget, "assets");
    moves.push({ kind: "assets", from: assets, to: newAssets, bytes: folderBytes(assets) });
  }
  return {
    operation: "plan",
    target: normalizedTarget,
    includeExternal,
    installRoot,
    current: { root, assets },
    next: { root: normalizedTarget, assets: newAssets },
    moves,
    totalBytes: moves.reduce((sum, move) => sum + move.bytes, 0),
  };
}

function writeMarker(markerPath, content) {
  const temporary = `${markerPath}.${process.pid}.tmp`;
  const handle = fs.openSync(temporary, "wx", 0o600);
  try {
    fs.writeSync(handle, JSON.stringify(content, null, 2));
    fs.fsyncSync(handle);
  } finally {
    fs.closeSync(handle);
  }
  fs.renameSync(temporary, markerPath);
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
  writeMarker(markerPath, scheduled);
  return { ...scheduled, marker: markerPath };
}

try {
  process.stdout.write(JSON.stringify(run(process.argv.slice(2))));
} catch (error) {
  process.stderr.write(`${error instanceof Refusal ? error.message : `数据迁移脚本失败：${error.message}`}\n`);
  process.exitCode = 1;
}
