#!/usr/bin/env python3
"""A compressed day at the desk in one app instance, by hand: does anything grow, slow down or break?

Usage: bench/day_at_desk.py BUILD_DIR [--compiles N] [--libraries ZIP_FOLDER] [--kills K] [--seed S]

BUILD_DIR is a configured build folder holding bin/corvane, bin/arduino-cli and the avr_root fixture
(run `ctest -R avr_root` once). One `corvane --headless` on temporary data roots is driven over its
window socket as bench/app_speed.py drives it. Five projects: Blink; OneWire + DallasTemperature;
ArduinoJson; Wire + EEPROM; SPI + SoftwareSerial. OneWire, DallasTemperature and ArduinoJson are
installed from the ZIPs of ZIP_FOLDER (a ZIP whose name holds the library's name); without the folder
stand-in libraries of our own with the same names and the calls the sketches make are installed instead.
The others come with the AVR core.

Every round, for the current project and board: a one-line change, an unchanged compile, an include
added and removed again, a board switch (Uno, Nano, Mega in turn), a save, a checkpoint every seventh
round, a library removed and installed again every 25 rounds (then a compile), and a switch to the next
project (a compile of its text). Every answer is checked: a sketch text on a board always gives the same
HEX, in this instance and after a restart, and a one-line change gives a new one. After each compile the
app's resident memory, descriptors, threads and descendants are sampled, every 100 compiles the size of
every data folder. At K random compiles (default 3) the app is killed with SIGKILL while it compiles;
then what it left running is counted, a new instance starts on the same data roots, its first compile
(the last answered text again) is timed against the running instance's unchanged compiles, and every
saved project, checkpoint list and state record is read back.

Prints per kind of compile the first and the last 100 (median, p95, in ms), the samples' range over the
first and second half, every folder's size at the start and the end, and the kills' findings.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import statistics
import sys
import tempfile
import threading
import time
import uuid
import zipfile

from app_speed import App
from compile_bench_support import built_tools

BOARDS = ("arduino:avr:uno", "arduino:avr:nano", "arduino:avr:mega")
# The board names create_project takes, by FQBN.
BOARD_NAMES = {"arduino:avr:uno": "uno", "arduino:avr:nano": "nano", "arduino:avr:mega": "mega"}
KINDS = ("one-line change", "unchanged", "include added", "include removed", "board switch", "project switch",
         "after library change")

# Each project's sketch; BENCH_ROUND is the line a one-line change edits, and it reaches the firmware.
PROJECTS = {
    "Blink": ("EEPROM.h", """#define BENCH_ROUND {round}
void setup() {{ pinMode(LED_BUILTIN, OUTPUT); }}
void loop() {{
  digitalWrite(LED_BUILTIN, HIGH);
  delay(BENCH_ROUND + 100);
  digitalWrite(LED_BUILTIN, LOW);
  delay(100);
}}
"""),
    "Thermometer": ("EEPROM.h", """#include <OneWire.h>
#include <DallasTemperature.h>
#define BENCH_ROUND {round}
OneWire wire(2);
DallasTemperature sensors(&wire);
void setup() {{ Serial.begin(9600); sensors.begin(); }}
void loop() {{
  sensors.requestTemperatures();
  Serial.println(sensors.getTempCByIndex(0));
  delay(BENCH_ROUND + 100);
}}
"""),
    "Reporter": ("EEPROM.h", """#include <ArduinoJson.h>
#define BENCH_ROUND {round}
void setup() {{ Serial.begin(9600); }}
void loop() {{
  StaticJsonDocument<64> document;
  document["round"] = BENCH_ROUND;
  serializeJson(document, Serial);
  delay(100);
}}
"""),
    "Logger": ("SPI.h", """#include <Wire.h>
#include <EEPROM.h>
#define BENCH_ROUND {round}
void setup() {{ Wire.begin(); }}
void loop() {{
  Wire.beginTransmission(8);
  Wire.write(EEPROM.read(0));
  Wire.endTransmission();
  delay(BENCH_ROUND + 100);
}}
"""),
    "Bridge": ("EEPROM.h", """#include <SPI.h>
#include <SoftwareSerial.h>
#define BENCH_ROUND {round}
SoftwareSerial link(10, 11);
void setup() {{ SPI.begin(); link.begin(9600); }}
void loop() {{
  link.write(SPI.transfer(0x42));
  delay(BENCH_ROUND + 100);
}}
"""),
}
ZIP_LIBRARIES = ("OneWire", "DallasTemperature", "ArduinoJson")
# The library removed and installed again every 25 rounds, and the project that then compiles.
CHANGED_LIBRARY, CHANGED_PROJECT = "OneWire", "Thermometer"

STAND_INS = {
    "OneWire": {
        "src/OneWire.h": "#pragma once\n#include <Arduino.h>\nclass OneWire {\npublic:\n"
                         "  explicit OneWire(uint8_t pin);\n  uint8_t reset();\n  void write(uint8_t value);\n"
                         "  uint8_t read();\nprivate:\n  uint8_t m_pin;\n};\n",
        "src/OneWire.cpp": "#include \"OneWire.h\"\nOneWire::OneWire(uint8_t pin) : m_pin(pin) { pinMode(pin, INPUT); }\n"
                           "uint8_t OneWire::reset() { return digitalRead(m_pin); }\n"
                           "void OneWire::write(uint8_t value) { digitalWrite(m_pin, value & 1); }\n"
                           "uint8_t OneWire::read() { return digitalRead(m_pin); }\n",
    },
    "DallasTemperature": {
        "src/DallasTemperature.h": "#pragma once\n#include <OneWire.h>\nclass DallasTemperature {\npublic:\n"
                                   "  explicit DallasTemperature(OneWire* wire);\n  void begin();\n"
                                   "  void requestTemperatures();\n  float getTempCByIndex(uint8_t index);\n"
                                   "private:\n  OneWire* m_wire;\n};\n",
        "src/DallasTemperature.cpp": "#include \"DallasTemperature.h\"\n"
                                     "DallasTemperature::DallasTemperature(OneWire* wire) : m_wire(wire) {}\n"
                                     "void DallasTemperature::begin() { m_wire->reset(); }\n"
                                     "void DallasTemperature::requestTemperatures() { m_wire->write(0x44); }\n"
                                     "float DallasTemperature::getTempCByIndex(uint8_t index) {\n"
                                     "  return (m_wire->read() + index) / 16.0f;\n}\n",
    },
    "ArduinoJson": {
        "src/ArduinoJson.h": "#pragma once\n#include <Arduino.h>\ntemplate <int N> class StaticJsonDocument {\n"
                             "public:\n  struct Slot { StaticJsonDocument* owner; const char* key;\n"
                             "    void operator=(long value) { owner->m_key = key; owner->m_value = value; } };\n"
                             "  Slot operator[](const char* key) { return Slot{this, key}; }\n"
                             "  const char* m_key = \"\";\n  long m_value = 0;\n};\n"
                             "template <int N> size_t serializeJson(const StaticJsonDocument<N>& document, Print& out) {\n"
                             "  return out.print('{') + out.print('\"') + out.print(document.m_key) + out.print(\"\\\":\")\n"
                             "       + out.print(document.m_value) + out.print('}');\n}\n",
    },
}


def stand_in_zips(folder):
    """ZIPs of the stand-in libraries: a library.properties and sources each."""
    os.makedirs(folder, exist_ok=True)
    zips = {}
    for name, files in STAND_INS.items():
        path = os.path.join(folder, f"{name}.zip")
        depends = "depends=OneWire\n" if name == "DallasTemperature" else ""
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr(f"{name}/library.properties",
                             f"name={name}\nversion=1.0.0\nauthor=bench\nmaintainer=bench\nsentence=Stand-in.\n"
                             f"paragraph=\ncategory=Other\nurl=http://127.0.0.1/\narchitectures=*\n{depends}")
            for relative, text in files.items():
                archive.writestr(f"{name}/{relative}", text)
        zips[name] = path
    return zips


def given_zips(folder):
    """The ZIP of each library of ZIP_LIBRARIES in `folder`, by a name that holds the library's name."""
    found = {}
    names = sorted(os.listdir(folder))
    for library in ZIP_LIBRARIES:
        matches = [name for name in names if name.lower().endswith(".zip") and library.lower() in name.lower()
                   and not (library == "OneWire" and "dallas" in name.lower())]
        if not matches:
            sys.exit(f"no ZIP of {library} in {folder}")
        found[library] = os.path.join(folder, matches[0])
    return found


def library_name(zip_path):
    """The name= of the library.properties in a library ZIP: what uninstall_arduino_library takes."""
    with zipfile.ZipFile(zip_path) as archive:
        for entry in archive.namelist():
            if entry.count("/") == 1 and entry.endswith("/library.properties"):
                for line in archive.read(entry).decode("utf-8", "replace").splitlines():
                    if line.startswith("name="):
                        return line[5:].strip()
    sys.exit(f"{zip_path} holds no library.properties")


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def folder_bytes(path):
    total = 0
    for folder, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(folder, name)).st_size
            except OSError:
                pass
    return total


def data_folders(app_folder):
    """Every data folder of the app's roots, two levels below them (the packages as one), three below the
    runtime folder."""
    folders = []
    for root in (os.path.join(app_folder, "store"), os.path.join(app_folder, "home")):
        for folder, children, _ in os.walk(root):
            relative = os.path.relpath(folder, app_folder)
            # The private temporary root lies a level deeper: home/runtime/zarn/ZARN_Builds.
            deepest = 3 if relative.startswith(os.path.join("home", "runtime")) else 2
            if relative.count(os.sep) >= deepest or relative == os.path.join("store", "packages"):
                children[:] = []
            folders.append(folder)
    return folders


def folder_sizes(app_folder):
    return {os.path.relpath(folder, app_folder): (folder_bytes(folder), sum(1 for _ in os.scandir(folder)))
            for folder in data_folders(app_folder) if os.path.isdir(folder)}


def descendants(pid):
    """The process ids below `pid`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as file:
                    fields = file.read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError):
                pass
    found, queue = [], [pid]
    while queue:
        for child in parents.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def start_times(pids):
    """Each process's start time, by pid: a pid that comes back later is another process."""
    times = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as file:
                fields = file.read().rsplit(")", 1)[1].split()
            if fields[0] != "Z":
                times[pid] = fields[19]
        except (OSError, IndexError):
            pass
    return times


def still_running(started):
    """Those of `started` (pid -> start time) that still run, with their program's name."""
    left = []
    for pid, start in start_times(started).items():
        if started[pid] == start:
            try:
                with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as file:
                    left.append((pid, file.read().strip()))
            except OSError:
                pass
    return left


def sample(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as file:
        rss = int(re.search(r"^VmRSS:\s+(\d+) kB", file.read(), re.MULTILINE).group(1))
    return {"rss MiB": rss / 1024, "descriptors": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": len(os.listdir(f"/proc/{pid}/task")), "children": len(descendants(pid))}


def hex_digest(result):
    """The SHA-256 of the HEX a compile answered with."""
    hex_path = next(path for path in result["artifacts"]
                    if path.endswith(".ino.hex") and not path.endswith("with_bootloader.hex"))
    with open(hex_path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


class Day:
    def __init__(self, program, packages, work, zips, options):
        self.program, self.work, self.zips, self.options = program, work, zips, options
        self.app_folder = os.path.join(work, "app")
        self.random = random.Random(options.seed)
        self.hexes = {}  # (text, fqbn) -> digest of the HEX
        self.times = {kind: [] for kind in KINDS}
        self.samples = []
        self.sizes = []
        self.kills = []
        self.restarts = []
        self.wrong = []
        self.compiles = 0
        # The app installs a ZIP only from its own or the projects' folders (or a dialog's pick).
        picked = os.path.join(self.app_folder, "home", "projects", "library-zips")
        os.makedirs(picked)
        self.zips = zips = {name: shutil.copy(path, picked) for name, path in zips.items()}
        self.app = App(program, self.app_folder, packages, "0")
        self.next_id = 1000
        self.projects = {}
        try:
            for library in ZIP_LIBRARIES:
                self.call("install_arduino_library_zip", {"path": zips[library]})
            for name in PROJECTS:
                record = self.call("create_project", {"name": name, "board": "uno"})
                self.projects[name] = {"path": record["path"], "round": 0, "saved": None}
        except BaseException:
            self.app.close()
            raise
        self.checkpoints = {name: 0 for name in PROJECTS}
        self.kill_at = set(self.random.sample(range(100, max(101, options.compiles - 20)), options.kills))

    def call(self, command, args):
        answer = self.app.socket.call({"id": self.next_id, "cmd": command, "args": args})
        self.next_id += 1
        if not answer.get("ok"):
            sys.exit(f"{command} failed: {json.dumps(answer.get('error'))[:2000]}")
        return answer.get("result")

    def text(self, project, include=None):
        added, template = PROJECTS[project]
        code = template.format(round=self.projects[project]["round"])
        return f"#include <{added}>\n{code}" if include else code

    def compile(self, kind, text, fqbn):
        """One compile; checks the HEX against every earlier answer for the text and board."""
        if self.compiles in self.kill_at:
            self.kill_during(text, fqbn)
        started = time.perf_counter()
        result = json.loads(self.call("compile_sketch", {"code": text, "fqbn": fqbn, "runId": str(uuid.uuid4())}))
        elapsed = time.perf_counter() - started
        digest = hex_digest(result)
        known = self.hexes.setdefault((text, fqbn), digest)
        if known != digest:
            self.wrong.append((self.compiles, kind, fqbn, "another HEX for a text compiled before"))
        self.times[kind].append(elapsed * 1000)
        self.compiles += 1
        self.samples.append(sample(self.app.process.pid))
        if self.compiles % 100 == 0:
            self.sizes.append(folder_sizes(self.app_folder))
            print(f"{self.compiles} compiles, {time.strftime('%H:%M:%S')}", flush=True)
        self.last = (text, fqbn, elapsed * 1000)
        return digest

    def kill_during(self, text, fqbn):
        """SIGKILL while a compile runs, then a restart on the same data roots, checked."""
        message = {"id": self.next_id, "cmd": "compile_sketch",
                   "args": {"code": text + "// killed\n", "fqbn": fqbn, "runId": str(uuid.uuid4())}}
        self.next_id += 1
        sender = threading.Thread(target=self.app.socket.call, args=(message,), daemon=True)
        sender.start()
        # A random moment of the compile: somewhere in its first 0.4 s, once a child runs or not.
        time.sleep(self.random.uniform(0.0, 0.4))
        pid = self.app.process.pid
        running = start_times(descendants(pid))
        os.kill(pid, signal.SIGKILL)
        self.app.process.wait()
        left = still_running(running)
        medians = {kind: statistics.median(self.times[kind]) for kind in ("unchanged", "include removed")}
        self.app = App(self.program, self.app_folder)
        self.next_id = 1
        answered_text, answered_fqbn, _ = self.last
        started = time.perf_counter()
        result = json.loads(self.call("compile_sketch", {"code": answered_text, "fqbn": answered_fqbn,
                                                         "runId": str(uuid.uuid4())}))
        first = (time.perf_counter() - started) * 1000
        same = hex_digest(result) == self.hexes[(answered_text, answered_fqbn)]
        # The killed compile left the board's build folder on another text: the first compile is a change
        # to it, the second an unchanged one.
        started = time.perf_counter()
        result = json.loads(self.call("compile_sketch", {"code": answered_text, "fqbn": answered_fqbn,
                                                         "runId": str(uuid.uuid4())}))
        unchanged = (time.perf_counter() - started) * 1000
        same = same and hex_digest(result) == self.hexes[(answered_text, answered_fqbn)]
        after_start = still_running(running)
        lost = self.read_back()
        self.kills.append({"compile": self.compiles, "children then": len(running), "left running": left,
                           "left after restart": after_start, "first compile ms": first,
                           "unchanged ms": unchanged, "medians": medians, "same HEX": same, "lost": lost})

    def read_back(self):
        """What a killed instance may have lost: saved projects, checkpoints, state records."""
        lost = []
        for name, project in self.projects.items():
            if project["saved"] is not None:
                record = self.call("load_project", {"path": project["path"]})
                if record.get("xml") != project["saved"]:
                    lost.append(f"{name}: saved workspace")
            if self.checkpoints[name]:
                listed = self.call("list_project_checkpoints", {"projectPath": project["path"]})
                if len(listed) != min(self.checkpoints[name], 20):
                    lost.append(f"{name}: {len(listed)} checkpoints of {self.checkpoints[name]}")
        state = os.path.join(self.app_folder, "store", "state")
        for name in sorted(os.listdir(state)) if os.path.isdir(state) else []:
            path = os.path.join(state, name)
            try:
                with open(path, encoding="utf-8") as file:
                    if name.endswith(".json"):
                        json.load(file)
                    elif name.endswith(".jsonl"):
                        for line in file:
                            json.loads(line)
            except (OSError, ValueError) as error:
                if os.path.isfile(path):
                    lost.append(f"state/{name}: {error}")
        return lost

    def run(self):
        order = list(PROJECTS)
        project, board, rounds = order[0], 0, 0
        while self.compiles < self.options.compiles:
            rounds += 1
            fqbn = BOARDS[board]
            before = self.hexes.get((self.text(project), fqbn))
            self.projects[project]["round"] = rounds
            text = self.text(project)
            changed = self.compile("one-line change", text, fqbn)
            if changed == before:
                self.wrong.append((self.compiles, "one-line change", fqbn, "the same HEX as before the change"))
            if self.compile("unchanged", text, fqbn) != changed:
                self.wrong.append((self.compiles, "unchanged", fqbn, "another HEX"))
            self.compile("include added", self.text(project, include=True), fqbn)
            if self.compile("include removed", text, fqbn) != changed:
                self.wrong.append((self.compiles, "include removed", fqbn, "another HEX"))
            board = (board + 1) % len(BOARDS)
            fqbn = BOARDS[board]
            self.compile("board switch", text, fqbn)
            # The workspace is what a project keeps; the code is made from it.
            workspace = json.dumps({"benchRound": rounds})
            self.call("save_project", {"path": self.projects[project]["path"], "blocklyXml": workspace,
                                       "code": text, "board": BOARD_NAMES[fqbn], "boardPackageId": BOARD_NAMES[fqbn]})
            self.projects[project]["saved"] = workspace
            if rounds % 7 == 0:
                self.call("create_project_checkpoint", {"input": {
                    "projectPath": self.projects[project]["path"], "reason": "bench", "workspaceJson": "{}",
                    "code": text, "board": BOARD_NAMES[fqbn], "boardPackageId": BOARD_NAMES[fqbn],
                    "options": "{}", "blockCount": 0}})
                self.checkpoints[project] += 1
            if rounds % 25 == 0:
                self.call("uninstall_arduino_library", {"name": library_name(self.zips[CHANGED_LIBRARY])})
                self.call("install_arduino_library_zip", {"path": self.zips[CHANGED_LIBRARY]})
                self.compile("after library change", self.text(CHANGED_PROJECT), fqbn)
            project = order[(order.index(project) + 1) % len(order)]
            self.compile("project switch", self.text(project), fqbn)
        self.sizes.append(folder_sizes(self.app_folder))
        self.app.close()


def report(day, start_sizes, load_start):
    print(f"\n{day.compiles} compiles; nproc {os.cpu_count()}; load average {load_start:.1f} at the start, "
          f"{os.getloadavg()[0]:.1f} at the end; wrong answers: {len(day.wrong)}")
    for wrong in day.wrong[:20]:
        print("  wrong:", wrong)
    print(f"\n{'kind':<22}{'n':>5}{'first100 med':>14}{'last100 med':>13}{'ratio':>7}"
          f"{'first100 p95':>14}{'last100 p95':>13}{'ratio':>7}")
    for kind in KINDS:
        values = day.times[kind]
        if not values:
            continue
        first, last = values[:100], values[-100:]
        med = (statistics.median(first), statistics.median(last))
        p95 = (percentile(first, 0.95), percentile(last, 0.95))
        print(f"{kind:<22}{len(values):>5}{med[0]:>14.1f}{med[1]:>13.1f}{med[1] / med[0]:>7.2f}"
              f"{p95[0]:>14.1f}{p95[1]:>13.1f}{p95[1] / p95[0]:>7.2f}")
    half = len(day.samples) // 2
    print(f"\n{'sample':<14}{'first half min-max':>22}{'second half min-max':>22}{'last':>8}")
    for field in ("rss MiB", "descriptors", "threads", "children"):
        first = [entry[field] for entry in day.samples[:half]]
        second = [entry[field] for entry in day.samples[half:]]
        print(f"{field:<14}{min(first):>10.0f} - {max(first):<9.0f}{min(second):>10.0f} - {max(second):<9.0f}"
              f"{day.samples[-1][field]:>8.0f}")
    end = day.sizes[-1]
    middle = day.sizes[len(day.sizes) // 2] if day.sizes else end
    print(f"\n{'folder':<72}{'start KiB':>10}{'middle KiB':>11}{'end KiB':>10}{'entries':>8}")
    for folder in sorted(set(start_sizes) | set(end)):
        start, mid, last = (sizes.get(folder, (0, 0)) for sizes in (start_sizes, middle, end))
        if start[0] or last[0]:
            print(f"{folder:<72}{start[0] / 1024:>10.0f}{mid[0] / 1024:>11.0f}{last[0] / 1024:>10.0f}{last[1]:>8}")
    print("\nkills")
    for kill in day.kills:
        medians = kill["medians"]
        print(f"  at compile {kill['compile']}: {kill['children then']} descendants running; left running after "
              f"the kill: {kill['left running'] or 'none'}; after the restart's first compile: "
              f"{kill['left after restart'] or 'none'}; same HEX: {kill['same HEX']}; lost: {kill['lost'] or 'nothing'}\n"
              f"    restart's first compile (the build folder held the killed text) {kill['first compile ms']:.1f} ms"
              f" = {kill['first compile ms'] / medians['include removed']:.2f}x the running instance's return to "
              f"an earlier text ({medians['include removed']:.1f} ms); its unchanged compile "
              f"{kill['unchanged ms']:.1f} ms = {kill['unchanged ms'] / medians['unchanged']:.2f}x the running "
              f"unchanged median ({medians['unchanged']:.1f} ms)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--compiles", type=int, default=1000)
    parser.add_argument("--libraries", help="a folder of library ZIPs: OneWire, DallasTemperature, ArduinoJson")
    parser.add_argument("--kills", type=int, default=3)
    parser.add_argument("--seed", type=int, default=118)
    options = parser.parse_args()
    _, program, root = built_tools(options.build_dir, "corvane")
    load_start = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(prefix="zarn-bench-day-") as work:
        if options.libraries:
            zips = given_zips(options.libraries)
        else:
            print("no library folder given (--libraries): stand-in libraries of our own for "
                  + ", ".join(ZIP_LIBRARIES))
            zips = stand_in_zips(os.path.join(work, "zips"))
        day = Day(program, os.path.join(root, "packages"), work, zips, options)
        start_sizes = folder_sizes(day.app_folder)
        try:
            day.run()
        finally:
            report(day, start_sizes, load_start)
            if day.app.process.poll() is None:
                day.app.close()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
