"""Compiles one host request with the worker's installed Arduino CLI: it checks that the installation is
the toolchain the host qualified, unpacks exactly the sealed inputs, supervises every compiler child,
exports the firmware with its manifest and always ends with a receipt. It installs nothing."""

import fcntl
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import threading
import time
from pathlib import Path

import process_tree

COMPILE_THROUGH_SHA256 = "@ZARN_COMPILE_THROUGH_SHA256@"
CANCELLED_TEXT = "ZARN_BUILD_CANCELED: build cancelled by user"
HEARTBEAT_LIMIT = 15.0
SKIPPED_NAMES = (".git", "__pycache__")
EXPORTED_SUFFIXES = (".bin", ".elf", ".map", ".json", ".csv")
EXPORTED_NAMES = ("flash_args", "sdkconfig")
HEX_DIGITS = set("0123456789abcdef")


class Refusal(Exception):
    """A failure with the system's own text."""


class Interruption(Refusal):
    """The host asked the build to stop, or stopped answering."""


class TimeOut(Refusal):
    """The request's time limit passed."""


def digest(path):
    hasher = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            hasher.update(block)
    return hasher.hexdigest()


def safe_relative(text):
    if (not isinstance(text, str) or not text or text.startswith("/") or "\\" in text or ":" in text
            or ".." in text.split("/")):
        raise Refusal("Unsafe request file path")
    return text


def properties(lines):
    result = {}
    for line in lines:
        if "=" in line:
            key, value = line.split("=", 1)
            result[key] = value
    return result


def core_inventory(folder):
    folder = Path(folder)
    files = []

    def scan(current):
        for entry in os.scandir(current):
            if entry.name in SKIPPED_NAMES or entry.name == "installed.json" or entry.name.endswith(".pyc"):
                continue
            if entry.is_symlink():
                raise Refusal("Linked Core/SDK input is not qualified: " + entry.path)
            if entry.is_dir(follow_symlinks=False):
                scan(entry.path)
            elif entry.is_file(follow_symlinks=False):
                files.append(Path(entry.path))

    scan(folder)
    return {path.relative_to(folder).as_posix(): digest(path) for path in sorted(files)}


def is_integer(value):
    return type(value) is int


def is_identity(value):
    return isinstance(value, str) and len(value) == 64 and set(value) <= HEX_DIGITS


def validate_request(request):
    if not (is_integer(request.get("protocol")) and request["protocol"] == 1
            and request.get("coreVersion") == "3.3.6"):
        raise Refusal("Unsupported worker protocol/Core")
    fqbn = request.get("fqbn")
    if not isinstance(fqbn, str) or not fqbn.startswith("esp32:esp32:esp32:"):
        raise Refusal("This opt-in worker is qualified only for classic ESP32 exact targets")
    jobs = request.get("jobs", 0)
    timeout = request.get("timeoutSeconds", 0)
    if not (is_integer(jobs) and 1 <= jobs <= 8 and is_integer(timeout) and 1 <= timeout <= 600):
        raise Refusal("Invalid build limits")
    if not all(is_identity(request.get(key)) for key in ("requestId", "cacheKey", "sourceSha256")):
        raise Refusal("Invalid request identity")
    files = request.get("files")
    if not isinstance(files, dict):
        raise Refusal("Unsafe request file path")
    for name in files:
        safe_relative(name)
    return request


def write_json(path, document):
    Path(path).write_text(json.dumps(document, indent=2) + "\n", encoding="utf-8")


def main(stage_argument):
    start = time.monotonic()
    stage = Path(stage_argument).absolute()
    request = validate_request(json.loads((stage / "request.json").read_text(encoding="utf-8")))
    root = Path(request.get("workerRoot", "")).resolve()
    if not root.is_absolute() or not (root / "bin" / "arduino-cli").is_file():
        raise Refusal("Installed worker runtime unavailable")
    receipt = {"protocol": 1}
    for key in ("requestId", "fqbn", "sourceSha256", "buildSignature"):
        receipt[key] = request.get(key)
    receipt.update({"success": False, "fallbackAllowed": True, "compileStarted": False,
                    "backend": "linux-official-cli", "coreVersion": request["coreVersion"]})
    export = stage / "export"
    export.mkdir()

    state = {"mark": start, "phases": {}, "cancelled": False, "timed_out": False, "cleanup": None,
             "child": None, "heartbeat": time.monotonic()}

    def phase(name):
        now = time.monotonic()
        state["phases"][name] = int((now - state["mark"]) * 1000)
        state["mark"] = now

    def cancel(*_):
        state["cancelled"] = True
        process_tree.terminate_children()

    def watch_host():
        while True:
            try:
                byte = os.read(0, 1)
            except OSError:
                byte = b""
            if not byte:
                cancel()
                return
            state["heartbeat"] = time.monotonic()

    def stop_requested():
        return (state["cancelled"] or (stage / "cancel").exists()
                or time.monotonic() - state["heartbeat"] > HEARTBEAT_LIMIT)

    def check_cancel():
        if stop_requested():
            state["cancelled"] = True
            raise Interruption(CANCELLED_TEXT)

    def event(text):
        print("[LinuxBackend] " + text, flush=True)

    process_tree.enable_subreaper()
    signal.signal(signal.SIGTERM, cancel)
    signal.signal(signal.SIGINT, cancel)
    threading.Thread(target=watch_host, daemon=True).start()

    data = root / "data"
    core = data / "packages/esp32/hardware/esp32/3.3.6"
    sdk = data / "packages/esp32/tools/esp32-libs/3.3.6"
    compiler = data / "packages/esp32/tools/esp-x32/2511/bin/xtensa-esp32-elf-g++"
    helper = root / "bin/zarn-compile-through"
    work = root / "product-builds" / request["cacheKey"]
    timeout = request["timeoutSeconds"]
    try:
        check_cancel()
        if core_inventory(core) != request.get("coreFiles"):
            raise Refusal("Installed Linux Core content differs from the requested host Core")
        if core_inventory(sdk) != request.get("sdkFiles"):
            raise Refusal("Installed Linux SDK content differs from the requested host SDK")
        try:
            version = subprocess.run([str(compiler), "--version"], stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=5)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise Refusal("Cannot query the worker compiler version: %s" % error)
        first_line = version.stdout.decode("utf-8", "replace").split("\n", 1)[0]
        if version.returncode != 0 or " " not in first_line or \
                first_line.split(" ", 1)[1] != request.get("compilerVersion"):
            raise Refusal("Host and worker compiler releases differ")
        if not helper.is_file() or digest(helper) != COMPILE_THROUGH_SHA256:
            raise Refusal("Compile-through helper is not the qualified executable")
        if (core / "platform.local.txt").exists() or (core / "boards.local.txt").exists():
            raise Refusal("Local Core recipe overrides require separate qualification")
        phase("preflightMs")

        work.mkdir(parents=True, exist_ok=True)
        with open(work / "worker.lock", "a") as lock:
            while True:
                check_cancel()
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    if time.monotonic() - start > timeout:
                        raise TimeOut("Worker build lock timed out")
                    time.sleep(0.1)
            phase("lockWaitMs")
            build_locked(request, stage, root, core, helper, work, export, receipt, state, phase, check_cancel,
                         event, stop_requested, start, timeout)
    except Exception as error:  # every failure becomes the receipt's error
        text = str(error) if isinstance(error, Refusal) else "%s: %s" % (type(error).__name__, error)
        receipt["success"] = False
        receipt["error"] = text
        receipt["cancelled"] = state["cancelled"]
        receipt["timedOut"] = state["timed_out"]
        receipt["processCleanup"] = state["cleanup"]
        if state["cancelled"] or isinstance(error, (Interruption, TimeOut)):
            receipt["fallbackAllowed"] = False
    receipt["phaseTimings"] = state["phases"]
    receipt["workerMs"] = int((time.monotonic() - start) * 1000)
    write_json(export / "backend-receipt.json", receipt)
    return 0 if receipt["success"] or receipt["fallbackAllowed"] else 1


def unpack(request, stage, work):
    files = request["files"]
    (work / "source/sketch").mkdir(parents=True, exist_ok=True)
    (work / "user/libraries").mkdir(parents=True, exist_ok=True)
    seen = set()
    with tarfile.open(stage / "inputs.tar", "r:") as archive:
        for member in archive:
            name = safe_relative(member.name)
            if not member.isreg() or name not in files or name in seen:
                raise Refusal("Unexpected or duplicate library/source archive member")
            seen.add(name)
            content = archive.extractfile(member).read()
            if hashlib.sha256(content).hexdigest() != files[name]:
                raise Refusal("Source/library transport hash mismatch: " + name)
            target = work / name
            if target.is_file() and not target.is_symlink() and digest(target) == files[name]:
                continue
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(content)
    if seen != set(files):
        raise Refusal("Incomplete request archive")
    if digest(work / "source/sketch/sketch.ino") != request["sourceSha256"]:
        raise Refusal("Sketch identity mismatch")


def compile_command(request, root, core, helper, work, config_file):
    recipes = properties((core / "platform.txt").read_text(encoding="utf-8").splitlines())
    if "build.library_discovery_phase" in recipes:
        raise Refusal("Unsupported discovery-specific Core semantics")
    compile_recipe = recipes.get("recipe.cpp.o.pattern", "")
    scan_recipe = compile_recipe.replace("{compiler.cpp.flags}", "{compiler.cpp.flags} {preproc.macros.flags}")
    scan_recipe = scan_recipe.replace("{object_file}", "{preprocessed_file_path}")
    objects = work / "same-build-objects"
    through = '"%s" %%s "%s" -- ' % (helper, objects)
    command = [str(root / "bin/arduino-cli"), "compile", "--config-file", str(config_file),
               "--fqbn", request["fqbn"], "--build-path", str(work / "build"), "--jobs", str(request["jobs"]),
               "--verbose", "--json", "--discovery-timeout", "100ms",
               "--build-property", "recipe.preproc.macros=" + (through % "scan") + scan_recipe,
               "--build-property", "recipe.cpp.o.pattern=" + (through % "compile") + compile_recipe,
               "--build-property",
               "build.extra_flags=" + recipes.get("build.extra_flags", "").replace("{runtime.os}", "linux"),
               "--build-property", "tools.esptool_py.path=" + str(root / "module-esptool")]
    libraries = request.get("libraries", [])
    if not isinstance(libraries, list):
        raise Refusal("Unsafe request file path")
    for prefix in libraries:
        command += ["--library", str(work / safe_relative(prefix))]
    command.append(str(work / "source/sketch"))
    return command


def build_locked(request, stage, root, core, helper, work, export, receipt, state, phase, check_cancel, event,
                 stop_requested, start, timeout):
    unpack(request, stage, work)
    shutil.rmtree(work / "same-build-objects", ignore_errors=True)
    if request.get("clean") is True or not (work / "success.json").exists():
        shutil.rmtree(work / "build", ignore_errors=True)
    (work / "success.json").unlink(missing_ok=True)
    config_file = work / "arduino-cli.yaml"
    write_json(config_file, {"directories": {"data": str(root / "data"), "downloads": str(root / "downloads"),
                                             "user": str(work / "user")},
                             "build_cache": {"compilations_before_purge": 0, "ttl": "87600h"}})
    command = compile_command(request, root, core, helper, work, config_file)
    environment = dict(os.environ)
    environment["ARDUINO_BUILD_CACHE_PATH"] = str(work / "cli-cache")
    environment.pop("SOURCE_DATE_EPOCH", None)
    if request.get("sourceDateEpoch") is not None:
        environment["SOURCE_DATE_EPOCH"] = str(request["sourceDateEpoch"])

    check_cancel()
    phase("synchronizeMs")
    receipt.update({"compileStarted": True, "fallbackAllowed": False, "argv": command,
                    "remoteSource": str(work / "source/sketch/sketch.ino"), "remoteBuild": str(work / "build")})
    event("Compiling actual Zarn request; full debug information and official optimization retained")

    compile_start = time.monotonic()
    with open(stage / "cli.json", "wb") as out, open(stage / "cli.stderr", "wb") as err:
        child = subprocess.Popen(command, cwd=work, env=environment, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=err, start_new_session=True)
        state["child"] = child
        while child.poll() is None:
            if stop_requested():
                state["cancelled"] = True
                process_tree.terminate_children()
            if time.monotonic() - start > timeout:
                state["timed_out"] = True
                process_tree.terminate_children()
            time.sleep(0.1)
        exit_code = child.wait()
    state["cleanup"] = process_tree.cleanup_children()
    receipt.update({"exitCode": exit_code, "compileMs": int((time.monotonic() - compile_start) * 1000),
                    "processCleanup": state["cleanup"], "timedOut": state["timed_out"],
                    "cancelled": state["cancelled"]})
    phase("compileAndCleanupMs")
    check_cancel()
    if state["timed_out"] or state["cleanup"]["remainingChildren"]:
        raise TimeOut("Build timeout or compiler cleanup failure")

    result = json.loads((stage / "cli.json").read_text(encoding="utf-8", errors="replace") or "{}")
    log = (result.get("compiler_out") or "") + (result.get("compiler_err") or "")
    (export / "compile.log").write_text(log, encoding="utf-8")
    if exit_code != 0 or result.get("success") is not True:
        raise Refusal(log[-65536:] if log else (result.get("error") or "Compiler failed"))

    builder = result.get("builder_result") or {}
    resolved = properties(builder.get("build_properties") or [])
    identity = request.get("resolvedIdentity") or {}
    for key, value in identity.items():
        if resolved.get(key) != value:
            raise Refusal("Resolved identity differs after compilation: " + key)
    receipt["resolvedProperties"] = {key: resolved.get(key) for key in identity}
    receipt["backendCorePath"] = resolved.get("runtime.platform.path")
    if core_inventory(core) != request.get("coreFiles") or \
            core_inventory(root / "data/packages/esp32/tools/esp32-libs/3.3.6") != request.get("sdkFiles"):
        raise Refusal("Core/SDK changed during compilation; output rejected")
    phase("postValidationMs")

    artifacts = []

    def export_file(source):
        shutil.copy2(source, export / source.name)
        artifacts.append({"name": source.name, "bytes": source.stat().st_size, "sha256": digest(source)})

    build = work / "build"
    for entry in sorted(build.iterdir(), key=lambda path: path.name):
        if entry.is_file() and not entry.is_symlink() and (
                entry.suffix in EXPORTED_SUFFIXES or entry.name in EXPORTED_NAMES):
            export_file(entry)
    export_file(core / "tools/partitions/boot_app0.bin")
    if not (export / "sketch.ino.bin").is_file() or not (export / "sketch.ino.elf").is_file():
        raise Refusal("CLI success lacks required current firmware")

    objects = work / "same-build-objects"
    adoptions = sum(1 for folder in objects.iterdir() if (folder / "adopted.json").is_file()) \
        if objects.is_dir() else 0
    receipt.update({"success": True, "artifacts": artifacts, "sameBuildAdoptions": adoptions})
    write_json(work / "success.json", {"requestId": request["requestId"]})
    event("Firmware and identity verified; exporting to existing Windows upload path")
    phase("exportMs")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
