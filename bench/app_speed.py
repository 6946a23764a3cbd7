#!/usr/bin/env python3
"""Times a compile through the app against our arduino-cli by hand, Debian's arduino-builder and the bare
toolchain chain, interleaved in one run.

Usage: bench/app_speed.py BUILD_DIR [--runs N] [--library-folders LIST] [--library-zips DIR]

BUILD_DIR is a configured build folder holding bin/corvane, bin/arduino-cli and the avr_root fixture
(fixtures/avr/root; run `ctest -R avr_root` once). Each pass starts a fresh `corvane --headless` with
temporary data roots (as the browser tests' isolated environment sets them) and drives it with one
WebSocket client on the loopback socket, calling compile_sketch as the page does. For Blink and a
four-library sketch it runs: first compile (of a fresh install), unchanged (Exact Match), one-line
change, include added, board switch (Uno to Nano). Then a second process of the app starts on the same
data roots, as after a restart, and its first compile is the text the first process built last: the Exact
Match its kept records answer, set beside the running app's. A third process's first compile is one more
one-line change for the Uno: the toolchain identity the first process stored is what it may reuse. After every compile through the app,
our arduino-cli is run by hand with the command line, environment and working folder the app's child had
(read from /proc while it runs), into a build folder, build cache and ccache folder of its own that went
through the same steps.
arduino-builder goes through the same steps with a -build-cache of its own; the bare chain replays our
verbose output's commands (first build, one-line change). A last row times our arduino-cli by hand into
a new build folder with a warm core against the bare chain building into a folder that keeps its core
archive. The app's own steps are timed
from the "[Timing DIAG]" lines its build log streamed, and the time from its totalMs to the client from
the answer. Only loopback traffic.

With --box-comparison every pass also runs the app's cases on a second fresh data root with the build's
programs unboxed (ZARN_BUILD_BOX=off), and a last table puts the app's times with and without the box side
by side, with each pass's difference.

With --preproof the client first sends, whenever the board changes (the first compile, the board switch
and a restarted app's first compile), the preproof_compile_target call the page sends 50 ms after the
user picks a board, and waits for its answer before the compile: a user who clicks Compile once the proof
is done. Its time is listed apart. Each pass gives the app a new data root with a fresh copy of the
packages, so the first compile is the first one after the core was installed: no identity of the
toolchain exists yet. The client waits 2.5 s after each start of the app before its first call, so that
the data root is as settled as a user's. Where each compile's toolchain lease came from is listed per
case ("strong-content" is a pass over the toolchain's content).

The library folder is a dimension of its own: with --library-folders (default "0,5,60") each listed
folder is run in turn. "0" leaves the app's sketchbook library folder empty, "5" installs five libraries
of the size and shape of real ones (sources, headers, metadata, examples, documents; 3.2 MB in all),
"60" and "150" sixty and 150 libraries no sketch includes, each about 1 MB of sources. No sketch includes any of them: what
an unchanged compile, a one-line change and a board switch cost should not grow with them.

--library-zips DIR names a folder of the real libraries' release ZIPs (grbl, ArduinoJson,
DallasTemperature with OneWire, Adafruit NeoPixel; bench/stand_in_library_zips.py writes stand-ins of
their shape and size): each is installed with our arduino-cli, and one more library folder, "zips", holds
them all. With it Blink and the example sketch of every installed library go through the same cases, and
their "include added" row (one more `#include <EEPROM.h>`) is what adding an include costs with the real
libraries installed. Without it the benchmark says so and runs without them.
"""

import argparse
import base64
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

from cli_compile_bench import example_sketches, install_library_zips
from compile_bench_support import SKETCHES, BareChain, Builder, Ours, Runner, built_tools, write_cli_config, write_sketch
from library_folders import LIBRARY_FOLDERS, SETTLED_SECONDS, write_library_folder

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OFFLINE_CHANNEL = os.path.join(ROOT, "tests", "fixtures", "update", "offline-channel.json")
CASES = ("first compile, fresh install", "unchanged", "one-line change", "include added", "board switch",
         "restarted, one-line change", "restarted, unchanged")
# The header each sketch gains in the include-added case: one more library of the packaged AVR core.
ADDED_INCLUDE = {"blink_serial": "#include <EEPROM.h>\n", "libraries": "#include <HID.h>\n"}
# What runs a build's programs unboxed: with --box-comparison each pass runs the app's cases both ways.
UNBOXED = ("ZARN_BUILD_BOX", "off")
# The header a real library's example gains.
EXAMPLE_ADDED_INCLUDE = "#include <EEPROM.h>\n"
# The library folder of the libraries installed from --library-zips.
ZIPS_FOLDER = "zips"
NEW_FOLDER = "new build folder, warm core"
# Where the app's time goes: the compile result's timing fields, in milliseconds.
TIMING = ("totalMs", "precompileMs", "identityResolutionMs", "arduinoCliChildWallMs", "cliCompileMs",
          "buildMetaSnapshotMs", "dependencyArtifactSealMs", "postBuildSnapshotMs")
# Steps of the app's own work that its build log times ("[Timing DIAG] <step>: <n>ms"), in the order they
# run: the Exact Match decision, the child's spawn and wall, the post-build proof, seal and commit and the
# upload artifact manifest. The compile's records follow its answer (the app's own log times them) and are
# no part of the client's time.
STEPS = ("Exact-match decision", "Arduino CLI spawn", "Arduino CLI child wall", "BuildMeta dependency proof",
         "Dependency/artifact seal", "BuildMeta/core snapshot", "Post-build cache snapshot",
         "Upload artifact manifest")
STEP_LINE = re.compile(r"^\[Timing DIAG\] ([^:]+): (?:source=\S+ duration=)?(\d+)ms$")
# The toolchain identity lease of a compile, named by where its identity came from.
LEASE_LINE = re.compile(r"^\[Timing DIAG\] identity toolchain lease \((\S+)\): \d+ms$")
# arduino-builder takes no default for a board's menus; our arduino-cli takes the first option, as here.
BUILDER_FQBN = {"arduino:avr:uno": "arduino:avr:uno", "arduino:avr:nano": "arduino:avr:nano:cpu=atmega328"}


def isolated_environment(folder):
    """The variables tests/e2e/corvane.mjs isolatedEnvironment sets: every data root below `folder`."""
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700, exist_ok=True)
    environment = dict(os.environ)
    for name in ("ZARN_STORAGE_CONFIG_PATH", "ZARN_INSTALL_ROOT", "ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN"):
        environment.pop(name, None)
    environment.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "ZARN_V91_DATA_ROOT": os.path.join(folder, "store"),
        "ZARN_V91_DESKTOP_DATA_ROOT": os.path.join(home, "desktop"),
        "ZARN_V91_PRODUCT_ROOT": os.path.join(home, "product"),
        "ZARN_V91_PROJECTS_ROOT": os.path.join(home, "projects"),
        "ZARN_V91_EXAMPLES_ROOT": os.path.join(home, "examples"),
        "ZARN_UPDATE_CHANNEL_PATH": os.environ.get("ZARN_UPDATE_CHANNEL_PATH", OFFLINE_CHANNEL),
    })
    return environment


class WindowSocket:
    """One window's WebSocket to corvane's loopback host: text calls out, answers by id back."""

    def __init__(self, port, token, window="main"):
        self.connection = socket.create_connection(("127.0.0.1", port))
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /ipc?window={window}&token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                   f"Origin: http://127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.connection.sendall(request.encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.m_receive()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            sys.exit(f"corvane refused the socket: {head.decode(errors='replace')}")

    def call(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        length = len(payload)
        if length < 126:
            head = bytes([0x81, 0x80 | length])
        elif length < 65536:
            head = bytes([0x81, 0x80 | 126]) + length.to_bytes(2, "big")
        else:
            head = bytes([0x81, 0x80 | 127]) + length.to_bytes(8, "big")
        self.connection.sendall(head + mask + bytes(byte ^ mask[index % 4] for index, byte in enumerate(payload)))
        self.log = []
        # When each log piece arrived, and the answer: what the app did after a line is the time between.
        self.log_arrivals = []
        while True:
            answer = json.loads(self.m_message())
            if answer.get("id") == message["id"]:
                self.answered = time.perf_counter()
                return answer
            if answer.get("event") == "build-log" and isinstance(answer.get("payload"), str):
                self.log.append(answer["payload"])
                self.log_arrivals.append(time.perf_counter())

    def close(self):
        self.connection.close()

    def m_receive(self):
        chunk = self.connection.recv(1 << 20)
        if not chunk:
            sys.exit("corvane closed the socket")
        return chunk

    def m_take(self, count):
        while len(self.buffer) < count:
            self.buffer += self.m_receive()
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def m_message(self):
        fragments = []
        while True:
            first, second = self.m_take(2)
            length = second & 0x7F
            if length == 126:
                length = int.from_bytes(self.m_take(2), "big")
            elif length == 127:
                length = int.from_bytes(self.m_take(8), "big")
            payload = self.m_take(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                sys.exit("corvane closed the socket")
            if opcode in (0x0, 0x1):
                fragments.append(payload)
                if first & 0x80:
                    return b"".join(fragments)


class ChildWatch:
    """Reads, while a compile runs, the command line, environment and working folder of corvane's
    arduino-cli compile child from /proc."""

    def __init__(self, parent):
        self.parent = parent
        self.seen = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.m_watch, daemon=True)
        self.thread.start()

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.seen

    def m_children(self):
        """Every descendant of the app: a boxed child runs below the box's own processes."""
        found, parents = [], [self.parent]
        while parents:
            parent = parents.pop()
            try:
                for task in os.listdir(f"/proc/{parent}/task"):
                    with open(f"/proc/{parent}/task/{task}/children", encoding="ascii") as file:
                        children = file.read().split()
                        found += children
                        parents += children
            except OSError:
                pass
        return found

    def m_watch(self):
        while not self.stop.is_set() and self.seen is None:
            for child in self.m_children():
                try:
                    with open(f"/proc/{child}/cmdline", "rb") as file:
                        arguments = [word.decode() for word in file.read().split(b"\0")[:-1]]
                    compile_child = arguments and os.path.basename(arguments[0]) == "arduino-cli"
                    if not compile_child or "--build-path" not in arguments:
                        continue
                    with open(f"/proc/{child}/environ", "rb") as file:
                        environment = dict(entry.decode().split("=", 1) for entry in file.read().split(b"\0")
                                           if b"=" in entry)
                    self.seen = {"arguments": arguments, "environment": environment,
                                 "cwd": os.readlink(f"/proc/{child}/cwd")}
                    return
                except (OSError, ValueError):
                    continue
            time.sleep(0.001)


class App:
    """A fresh corvane --headless with temporary data roots and one window socket."""

    def __init__(self, program, folder, packages=None, library_folder=None, installed_libraries=None, boxed=True):
        """`packages` and `library_folder` make the data roots of a fresh install in `folder`; without them
        the app starts again on the data roots an earlier instance left there. The library folder "zips"
        is a copy of `installed_libraries`."""
        if packages is not None:
            shutil.copytree(packages, os.path.join(folder, "store", "packages"))
            libraries = os.path.join(folder, "store", "sketchbook", "libraries")
            if library_folder == ZIPS_FOLDER:
                shutil.copytree(installed_libraries, libraries)
            else:
                write_library_folder(libraries, library_folder)
        environment = isolated_environment(folder)
        if not boxed:
            environment[UNBOXED[0]] = UNBOXED[1]
        self.process = subprocess.Popen([program, "--headless"], env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        port, token = self.m_address()
        # The app logs to its standard output on every compile: a pipe nobody reads would stop it once full.
        threading.Thread(target=self.m_drain, daemon=True).start()
        self.socket = WindowSocket(port, token)
        self.next_id = 1
        # The app makes its data root's folders as it starts; a user's are older than the 2 s within which
        # a changed entry is read again on every compile.
        time.sleep(SETTLED_SECONDS)

    def step_times(self):
        """The milliseconds of each timed step the last compile's build log named (the last of each)."""
        steps = {}
        for piece in self.socket.log:
            for line in piece.splitlines():
                match = STEP_LINE.match(line.strip())
                if match and match.group(1) in STEPS:
                    steps[match.group(1)] = int(match.group(2))
        return steps

    def lease_source(self):
        """Where the last compile's toolchain identity lease came from ("strong-content": a content pass)."""
        for piece in self.socket.log:
            for line in piece.splitlines():
                match = LEASE_LINE.match(line.strip())
                if match:
                    return match.group(1)
        return None

    def preproof(self, fqbn):
        """Seconds of the compile-target proof the page asks for when the board changes."""
        started = time.perf_counter()
        answer = self.socket.call({"id": self.next_id, "cmd": "preproof_compile_target",
                                   "args": {"fqbn": fqbn, "boardPackageId": None}})
        self.next_id += 1
        if not answer.get("ok"):
            sys.exit(f"preproof_compile_target failed: {json.dumps(answer.get('error'))[:2000]}")
        return time.perf_counter() - started

    def call(self, command, args):
        """The result of one command; ends the benchmark with its error."""
        answer = self.socket.call({"id": self.next_id, "cmd": command, "args": args})
        self.next_id += 1
        if not answer.get("ok"):
            sys.exit(f"{command} failed: {json.dumps(answer.get('error'))[:2000]}")
        return answer.get("result")

    def compile(self, code, fqbn):
        """Client milliseconds, the answer and the arduino-cli child seen meanwhile (None for none)."""
        watch = ChildWatch(self.process.pid)
        started = time.perf_counter()
        answer = self.socket.call({"id": self.next_id, "cmd": "compile_sketch",
                                   "args": {"code": code, "fqbn": fqbn, "runId": str(uuid.uuid4())}})
        elapsed = time.perf_counter() - started
        self.next_id += 1
        child = watch.finish()
        if not answer.get("ok"):
            sys.exit(f"compile_sketch failed: {json.dumps(answer.get('error'))[:2000]}")
        return elapsed, answer, child

    def close(self):
        self.socket.close()
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def m_drain(self):
        while os.read(self.process.stdout.fileno(), 1 << 16):
            pass

    def m_address(self):
        pattern = re.compile(rb"^Listening on http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})$", re.MULTILINE)
        buffered = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.process.poll() is None:
            ready, _, _ = select.select([self.process.stdout], [], [], 1)
            if ready:
                buffered += os.read(self.process.stdout.fileno(), 4096)
                match = pattern.search(buffered)
                if match:
                    return int(match.group(1)), match.group(2).decode()
        sys.exit("corvane printed no address")


class ByHand:
    """Our arduino-cli run by hand as the app ran it, into a sketch, build folder and caches of its own."""

    def __init__(self, runner, folder):
        self.runner, self.folder = runner, folder
        self.cache = os.path.join(folder, "build-cache")
        self.ccache = os.path.join(folder, "ccache")
        self.last = {}

    def compile(self, child, fqbn, build_name, code=None):
        """Seconds of the app's child command replayed by hand; the last one for `fqbn` when the app
        ran none. `code` replaces the sketch's main file as the app had it (for a replay before the app's
        own compile of that text)."""
        child = child or self.last.get(fqbn)
        if child is None:
            sys.exit("the app ran no arduino-cli compile to replay")
        self.last[fqbn] = child
        arguments = list(child["arguments"])
        app_sketch, app_build = arguments[-1], arguments[arguments.index("--build-path") + 1]
        sketch = os.path.join(self.folder, "sketch", os.path.basename(app_sketch))
        shutil.rmtree(sketch, ignore_errors=True)
        shutil.copytree(app_sketch, sketch)
        if code is not None:
            with open(os.path.join(sketch, os.path.basename(sketch) + ".ino"), "w", encoding="utf-8") as file:
                file.write(code)
        build = os.path.join(self.folder, build_name)
        arguments = [word.replace(app_build, build) for word in arguments[:-1]] + [sketch]
        environment = dict(child["environment"], ARDUINO_BUILD_CACHE_PATH=self.cache)
        # By hand no caller owns the CLI past its answer: it ends with its compile, as a user's does.
        environment.pop("ZARN_CLI_ANSWER_FD", None)
        if "CCACHE_DIR" in environment:
            environment["CCACHE_DIR"] = self.ccache
        return self.runner.run(arguments, cwd=child["cwd"], env=environment)[0]


def pass_of(name, code, index, work, tools, times, options, library_folder):
    program, packages, runner, ours, builder, installed_libraries = tools
    folder = os.path.join(work, f"{name}-{library_folder}-{index}")
    app_folder = os.path.join(folder, "app")
    hand = ByHand(runner, os.path.join(folder, "hand"))
    builder_cache = os.path.join(folder, "builder-cache")
    os.makedirs(builder_cache)
    builder_sketch = write_sketch(os.path.join(folder, "builder"), name, code)
    changed = code + f"int bench_change_{index} = {index};\n"
    added = ADDED_INCLUDE.get(name, EXAMPLE_ADDED_INCLUDE)
    steps = ((CASES[0], code, "arduino:avr:uno"), (CASES[1], code, "arduino:avr:uno"),
             (CASES[2], changed, "arduino:avr:uno"), (CASES[3], added + changed, "arduino:avr:uno"),
             (CASES[4], added + changed, "arduino:avr:nano"))

    def measure(app, case, text, fqbn, preproof):
        """One compile through the app, then the same by hand and through arduino-builder."""
        if preproof:
            times.setdefault(("preproof", case), []).append(app.preproof(fqbn))
        elapsed, answer, child = app.compile(text, fqbn)
        times["app", case].append(elapsed)
        diagnostics = json.loads(answer["result"]).get("diagnostics", {})
        timing = diagnostics.get("timing", {})
        # The profile and route the app chose decide which flags its child ran with: name them.
        route = (diagnostics.get("profile"), diagnostics.get("engine", {}).get("decision"))
        times.setdefault(("routes", case), set()).add(route)
        times.setdefault(("leases", case), set()).add(app.lease_source())
        for field in TIMING:
            if isinstance(timing.get(field), (int, float)):
                times.setdefault(("timing", case, field), []).append(timing[field])
        for step, value in app.step_times().items():
            times.setdefault(("step", case, step), []).append(value)
        if isinstance(timing.get("totalMs"), (int, float)):
            times.setdefault(("step", case, "totalMs to client"), []).append(elapsed * 1000 - timing["totalMs"])
        times["cli", case].append(hand.compile(child, fqbn, fqbn.replace(":", "-")))
        with open(os.path.join(builder_sketch, name + ".ino"), "w", encoding="utf-8") as file:
            file.write(text)
        builder_build = os.path.join(folder, "builder-" + fqbn.replace(":", "-"))
        times["builder", case].append(builder.build(builder_sketch, builder_build, builder_cache, BUILDER_FQBN[fqbn])[0])

    app = App(program, app_folder, packages, library_folder, installed_libraries)
    try:
        board = None
        for case, text, fqbn in steps:
            measure(app, case, text, fqbn, options.preproof and fqbn != board)
            board = fqbn
        # A new build folder whose core the build cache already holds.
        times["cli", NEW_FOLDER].append(hand.compile(None, "arduino:avr:uno", "new-folder"))
    finally:
        app.close()
    # A restarted app's first compile of the text it last built: the Exact Match its kept records answer.
    restarted = App(program, app_folder)
    try:
        measure(restarted, CASES[6], steps[4][1], steps[4][2], options.preproof)
    finally:
        restarted.close()
    restarted = App(program, app_folder)
    try:
        measure(restarted, CASES[5], steps[3][1] + f"int bench_restart_{index} = {index};\n", "arduino:avr:uno",
                options.preproof)
    finally:
        restarted.close()
    if options.box_comparison:
        unboxed_folder = os.path.join(folder, "app-unboxed")
        unboxed = App(program, unboxed_folder, packages, library_folder, installed_libraries, boxed=False)
        try:
            for case, text, fqbn in steps:
                times["app unboxed", case].append(unboxed.compile(text, fqbn)[0])
        finally:
            unboxed.close()
        restarted = App(program, unboxed_folder, boxed=False)
        try:
            times["app unboxed", CASES[5]].append(
                restarted.compile(steps[3][1] + f"int bench_restart_{index} = {index};\n", "arduino:avr:uno")[0])
        finally:
            restarted.close()
    bare_sketch = write_sketch(os.path.join(folder, "bare"), name, code)
    bare_build = os.path.join(folder, "bare-build")
    _, output = ours.build(bare_sketch, bare_build, os.path.join(folder, "bare-cache"), verbose=True)
    chain = BareChain(runner, bare_build, output, ours.jobs)
    times["bare", CASES[0]].append(chain.first_build())
    times["bare", NEW_FOLDER].append(chain.warm_core())
    times["bare", CASES[2]].append(chain.one_line_change())
    shutil.rmtree(folder, ignore_errors=True)


def ratio(numerator, denominator):
    return f"{numerator / denominator:.2f}" if numerator and denominator else ""


def seconds(value):
    return f"{value:.3f}" if value else ""


def milliseconds(value):
    return f"{value * 1000:.1f}" if value else ""


def library_folder_list(text):
    folders = [word.strip() for word in text.split(",") if word.strip()]
    unknown = [folder for folder in folders if folder not in LIBRARY_FOLDERS]
    if unknown or not folders:
        raise argparse.ArgumentTypeError(f"library folders are among {', '.join(LIBRARY_FOLDERS)}")
    return folders


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--preproof", action="store_true",
                        help="send the page's compile-target proof before each board's first compile")
    parser.add_argument("--library-folders", type=library_folder_list, default=["0", "5", "60"],
                        help="the app's sketchbook library folders to run, comma-separated: "
                             + ", ".join(f"{key} ({text})" for key, text in LIBRARY_FOLDERS.items()))
    parser.add_argument("--library-zips", default="", help="a folder of the real libraries' release ZIPs")
    parser.add_argument("--box-comparison", action="store_true",
                        help="run every pass's app cases a second time with the build's programs unboxed")
    options = parser.parse_args()
    if options.library_zips and not os.path.isdir(options.library_zips):
        parser.error(f"--library-zips: {options.library_zips} is not a folder")
    cli, program, root = built_tools(options.build_dir, "corvane")
    packages = os.path.join(root, "packages")
    if not shutil.which("arduino-builder"):
        sys.exit("arduino-builder is missing")
    runner = Runner(0)
    # One row group per sketch and library folder.
    groups = [(name, folder) for folder in options.library_folders for name in SKETCHES]
    codes = dict(SKETCHES)
    folder_texts = dict(LIBRARY_FOLDERS)
    with tempfile.TemporaryDirectory(prefix="zarn-bench-app-") as work:
        config = write_cli_config(work, root)
        installed_libraries = os.path.join(work, "user", "libraries")
        os.makedirs(installed_libraries)
        if options.library_zips:
            staging = os.path.join(work, "staging")
            os.makedirs(staging)
            install_library_zips(options.library_zips, runner, cli, config, staging)
            folder_texts[ZIPS_FOLDER] = f"the libraries of {options.library_zips}"
            groups.append(("blink_serial", ZIPS_FOLDER))
            for sketch in example_sketches(installed_libraries, options.library_zips):
                with open(os.path.join(sketch.example, sketch.name + ".ino"), encoding="utf-8") as file:
                    codes[sketch.label] = file.read()
                groups.append((sketch.label, ZIPS_FOLDER))
        else:
            print("no --library-zips folder given: running without the real libraries (no row with them installed)")
        ours = Ours(runner, cli, config, os.cpu_count())
        builder = Builder(runner, root, installed_libraries if options.library_zips else None)
        tools = (program, packages, runner, ours, builder, installed_libraries)
        times = {}
        for group in groups:
            for case in CASES + (NEW_FOLDER,):
                for tool in ("app", "cli", "builder", "bare", "app unboxed"):
                    times[group, tool, case] = []
        print(f"medians of {options.runs} interleaved passes{', after the preproof' if options.preproof else ''}, "
              f"library folders: {', '.join(f'{folder} ({folder_texts[folder]})' for folder in dict.fromkeys(g[1] for g in groups))}; "
              f"load average {os.getloadavg()[0]:.1f} at the start")
        for index in range(options.runs):
            for group in groups:
                name, folder = group
                per_group = {key[1:]: values for key, values in times.items() if key[0] == group}
                pass_of(name, codes[name], index, work, tools, per_group, options, folder)
                times.update({(group,) + key: values for key, values in per_group.items()})
        print(f"{'sketch':<18}{'libs':>5} {'case':<29}{'app s':>8}{'cli s':>8}{'builder s':>10}{'bare s':>8}"
              f"{'app/cli':>9}{'app/bare':>9}{'cli/bare':>9}{'cli/builder':>12}{'app ms':>9}")
        for group in groups:
            for case in CASES + (NEW_FOLDER,):
                median = {tool: statistics.median(times[group, tool, case]) if times[group, tool, case] else 0
                          for tool in ("app", "cli", "builder", "bare")}
                print(f"{group[0]:<18}{group[1]:>5} {case:<29}{seconds(median['app']):>8}{seconds(median['cli']):>8}"
                      f"{seconds(median['builder']):>10}{seconds(median['bare']):>8}"
                      f"{ratio(median['app'], median['cli']):>9}{ratio(median['app'], median['bare']):>9}"
                      f"{ratio(median['cli'], median['bare']):>9}{ratio(median['cli'], median['builder']):>12}"
                      f"{milliseconds(median['app']):>9}")
        for group in groups:
            routes = "; ".join(f"{case}: " + ", ".join(f"{profile} ({decision})" for profile, decision
                                                      in sorted(times[group, "routes", case], key=str))
                               for case in CASES)
            print(f"{group[0]} with {group[1]} libraries, the app's profile (route decision) per case: {routes}")
            leases = "; ".join(f"{case}: " + ", ".join(sorted(map(str, times[group, "leases", case]))) for case in CASES)
            print(f"{group[0]} with {group[1]} libraries, where the toolchain lease came from per case: {leases}")
        print("the app's own timing fields, medians in ms (client: the WebSocket call as the page waits for it)")
        print(f"{'sketch':<18}{'libs':>5} {'case':<29}{'client':>8}"
              + "".join(f"{field[:-2]:>{len(field)}}" for field in TIMING))
        for group in groups:
            for case in CASES:
                medians = [statistics.median(times.get((group, "timing", case, field)) or [0]) for field in TIMING]
                fields = "".join(f"{value:>{len(field)}.0f}" for value, field in zip(medians, TIMING))
                print(f"{group[0]:<18}{group[1]:>5} {case:<29}"
                      f"{statistics.median(times[group, 'app', case]) * 1000:>8.1f}{fields}")
        print("the app's timed steps, medians in ms (- where the case has no such step)")
        columns = STEPS + ("totalMs to client",)
        print(f"{'sketch':<18}{'libs':>5} {'case':<29}" + "".join(f"{column[:14]:>15}" for column in columns))
        for group in groups:
            for case in CASES:
                cells = []
                for column in columns:
                    values = times.get((group, "step", case, column))
                    cells.append(f"{statistics.median(values):>15.1f}" if values else f"{'-':>15}")
                print(f"{group[0]:<18}{group[1]:>5} {case:<29}" + "".join(cells))
        if options.preproof:
            for group in groups:
                proofs = "; ".join(f"{case}: {statistics.median(times[group, 'preproof', case]) * 1000:.1f} ms"
                                   for case in CASES if times.get((group, "preproof", case)))
                print(f"{group[0]} with {group[1]} libraries, the preproof before the compile (not in the app's "
                      f"figure): {proofs}")
        for case in CASES[3:]:
            print(f"{case}: app/cli of each pass, min/median/max")
            for group in groups:
                ratios = [app / cli for app, cli in zip(times[group, "app", case], times[group, "cli", case]) if cli]
                if ratios:
                    print(f"{group[0]:<18}{group[1]:>5} {min(ratios):.2f}/{statistics.median(ratios):.2f}/{max(ratios):.2f}")
        print(f"{CASES[6]}: the restarted app's first Exact Match against the running app's ({CASES[1]}) "
              "of each pass, min/median/max")
        for group in groups:
            ratios = [restarted / running for restarted, running
                      in zip(times[group, "app", CASES[6]], times[group, "app", CASES[1]]) if running]
            if ratios:
                print(f"{group[0]:<18}{group[1]:>5} {min(ratios):.2f}/{statistics.median(ratios):.2f}/{max(ratios):.2f}")
        if options.box_comparison:
            print("the app with its build box and without (ZARN_BUILD_BOX=off), in the same passes: medians in ms, "
                  "and the boxed minus the unboxed time of each pass, min/median/max")
            print(f"{'sketch':<18}{'libs':>5} {'case':<29}{'boxed':>9}{'unboxed':>9}{'box costs min/median/max':>28}")
            for group in groups:
                for case in CASES:
                    boxed, unboxed = times[group, "app", case], times[group, "app unboxed", case]
                    if not boxed or not unboxed:
                        continue
                    costs = [(box - bare) * 1000 for box, bare in zip(boxed, unboxed)]
                    spread = f"{min(costs):.1f}/{statistics.median(costs):.1f}/{max(costs):.1f}"
                    print(f"{group[0]:<18}{group[1]:>5} {case:<29}{statistics.median(boxed) * 1000:>9.1f}"
                          f"{statistics.median(unboxed) * 1000:>9.1f}{spread:>28}")
        print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
