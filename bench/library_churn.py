#!/usr/bin/env python3
"""An unchanged compile (an Exact Match) after many library installs and removals in one app instance,
against the same compile in a new instance on the same data.

Usage: bench/library_churn.py BUILD_DIR [--cycles N] [--samples S] [--uploads] [--boards]

BUILD_DIR is a configured build folder holding bin/corvane, bin/arduino-cli and the avr_root fixture
(run `ctest -R avr_root` once). One `corvane --headless` on temporary data roots is driven over its
window socket as bench/app_speed.py drives it. Each cycle installs a library ZIP of a name never used
before, compiles a sketch that includes it, removes the library and compiles the base sketch again.
With --uploads each cycle also uploads a sketch of a new text to a virtual Uno (the build's bin/vuno);
with --boards it also compiles a sketch of a new text for the Nano and for the Mega. The base sketch's
unchanged compile is timed S times before the first cycle, after every quarter of the cycles, and in a
new instance on the data the long one left (after that instance's first compile).

Every timing starts 2.5 s after the last compile that wrote: a file changed within 2 s is read again on
every compile, so samples taken right after a cycle time those reads (about twice a settled compile's
cost), not what the process kept.

Prints for each the median, p95, minimum and maximum in ms with the Exact Match decision's step time,
the instance's resident memory and open descriptors, and the load average.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

from app_speed import App
from compile_bench_support import built_tools
from library_folders import SETTLED_SECONDS

FQBN = "arduino:avr:uno"
OTHER_BOARDS = ("arduino:avr:nano", "arduino:avr:mega")
BASE = "void setup() { pinMode(LED_BUILTIN, OUTPUT); }\nvoid loop() { digitalWrite(LED_BUILTIN, HIGH); }\n"


def library_zip(folder, name):
    """A ZIP of a library called `name`: a library.properties, a header and a source."""
    path = os.path.join(folder, f"{name}.zip")
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(f"{name}/library.properties",
                         f"name={name}\nversion=1.0.0\nauthor=bench\nmaintainer=bench\nsentence=Churn.\n"
                         f"paragraph=\ncategory=Other\nurl=http://127.0.0.1/\narchitectures=*\n")
        archive.writestr(f"{name}/src/{name}.h", f"#pragma once\nint {name}_value();\n")
        archive.writestr(f"{name}/src/{name}.cpp", f'#include "{name}.h"\nint {name}_value() {{ return 7; }}\n')
    return path


class VirtualUno:
    """The build's virtual Uno with its port at `link`, named in the app's port menu."""

    def __init__(self, build_dir, work, app):
        self.link = os.path.join(work, "uno-port")
        self.process = subprocess.Popen([os.path.join(build_dir, "bin", "vuno"), "-l", self.link, "-o",
                                         os.path.join(work, "uart.log")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.link):
            if time.monotonic() > deadline or self.process.poll() is not None:
                sys.exit("the virtual Uno made no port")
            time.sleep(0.1)
        app.call("add_serial_port", {"port": self.link})

    def close(self):
        self.process.terminate()
        self.process.wait()


class Churn:
    def __init__(self, app, board=None, boards=False):
        self.app = app
        self.board = board
        self.boards = boards

    def unchanged(self, samples):
        """The base sketch's unchanged compiles on settled data: client ms and the decision's ms, each
        checked a reuse."""
        self.app.compile(BASE, FQBN)
        time.sleep(SETTLED_SECONDS)
        self.app.compile(BASE, FQBN)
        times, decisions = [], []
        for _ in range(samples):
            elapsed, answer, child = self.app.compile(BASE, FQBN)
            if child is not None:
                sys.exit("the unchanged compile ran the CLI")
            times.append(elapsed * 1000)
            decisions.append(self.app.step_times().get("Exact-match decision", 0))
        return times, decisions

    def cycle(self, zip_path, name, index):
        self.app.call("install_arduino_library_zip", {"path": zip_path})
        self.app.compile(f"#include <{name}.h>\n{BASE}int used = {name}_value();\n", FQBN)
        self.app.call("uninstall_arduino_library", {"name": name})
        if self.boards:
            for fqbn in OTHER_BOARDS:
                self.app.compile(f"{BASE}int cycle{index};\n", fqbn)
        if self.board is not None:
            self.app.call("upload_sketch", {"code": f"{BASE}int uploaded{index};\n", "fqbn": FQBN,
                                            "runId": str(uuid.uuid4()), "port": self.board.link})
        self.app.compile(BASE, FQBN)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def held(app):
    """The instance's resident memory in MB and its open descriptors."""
    with open(f"/proc/{app.process.pid}/status", encoding="utf-8") as status:
        resident = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return resident / 1024, len(os.listdir(f"/proc/{app.process.pid}/fd"))


def line(label, app, times, decisions):
    resident, descriptors = held(app)
    print(f"{label:<34} median {statistics.median(times):6.1f} ms  p95 {percentile(times, 0.95):6.1f}  "
          f"min {min(times):6.1f}  max {max(times):6.1f}  decision median {statistics.median(decisions):4.0f} ms  "
          f"resident {resident:5.1f} MB  descriptors {descriptors:3d}  load {os.getloadavg()[0]:.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--samples", type=int, default=40)
    parser.add_argument("--uploads", action="store_true", help="upload to a virtual Uno in every cycle")
    parser.add_argument("--boards", action="store_true", help="compile for the Nano and the Mega in every cycle")
    options = parser.parse_args()
    _, program, root = built_tools(options.build_dir, "corvane")
    if options.uploads and not os.path.isfile(os.path.join(options.build_dir, "bin", "vuno")):
        sys.exit("build bin/vuno first")
    with tempfile.TemporaryDirectory(prefix="zarn-bench-churn-") as work:
        folder = os.path.join(work, "app")
        app = App(program, folder, os.path.join(root, "packages"), "0")
        board = VirtualUno(options.build_dir, work, app) if options.uploads else None
        # The app installs a ZIP only from its own or the projects' folders (or a dialog's pick).
        zips = os.path.join(folder, "home", "projects", "library-zips")
        os.makedirs(zips)
        try:
            churn = Churn(app, board, options.boards)
            line("long instance, before any cycle", app, *churn.unchanged(options.samples))
            for index in range(options.cycles):
                name = f"Churn{index}"
                churn.cycle(library_zip(zips, name), name, index)
                if (index + 1) % max(1, options.cycles // 4) == 0:
                    line(f"long instance, after {index + 1} cycles", app, *churn.unchanged(options.samples))
        finally:
            app.close()
            if board is not None:
                board.close()
        fresh = App(program, folder)
        try:
            line("new instance, same data", fresh, *Churn(fresh).unchanged(options.samples))
        finally:
            fresh.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
