#!/usr/bin/env python3
"""An unchanged compile (an Exact Match) after many library installs and removals in one app instance,
against the same compile in a new instance on the same data.

Usage: bench/library_churn.py BUILD_DIR [--cycles N] [--samples S]

BUILD_DIR is a configured build folder holding bin/corvane, bin/arduino-cli and the avr_root fixture
(run `ctest -R avr_root` once). One `corvane --headless` on temporary data roots is driven over its
window socket as bench/app_speed.py drives it. Each cycle installs a library ZIP of a name never used
before, compiles a sketch that includes it, removes the library and compiles the base sketch again. The
base sketch's unchanged compile is timed S times before the first cycle, after every quarter of the
cycles, and in a new instance on the data the long one left (after that instance's first compile).

Prints for each the median, p95, minimum and maximum in ms with the Exact Match decision's step time
and the load average.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import zipfile

from app_speed import App
from compile_bench_support import built_tools

FQBN = "arduino:avr:uno"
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


class Churn:
    def __init__(self, app):
        self.app = app

    def unchanged(self, samples):
        """The base sketch's unchanged compiles: client ms and the decision's ms, each checked a reuse."""
        self.app.compile(BASE, FQBN)
        times, decisions = [], []
        for _ in range(samples):
            elapsed, answer, child = self.app.compile(BASE, FQBN)
            if child is not None:
                sys.exit("the unchanged compile ran the CLI")
            times.append(elapsed * 1000)
            decisions.append(self.app.step_times().get("Exact-match decision", 0))
        return times, decisions

    def cycle(self, zip_path, name):
        self.app.call("install_arduino_library_zip", {"path": zip_path})
        self.app.compile(f"#include <{name}.h>\n{BASE}int used = {name}_value();\n", FQBN)
        self.app.call("uninstall_arduino_library", {"name": name})
        self.app.compile(BASE, FQBN)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def line(label, times, decisions):
    print(f"{label:<34} median {statistics.median(times):6.1f} ms  p95 {percentile(times, 0.95):6.1f}  "
          f"min {min(times):6.1f}  max {max(times):6.1f}  decision median {statistics.median(decisions):4.0f} ms  "
          f"load {os.getloadavg()[0]:.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--samples", type=int, default=40)
    options = parser.parse_args()
    _, program, root = built_tools(options.build_dir, "corvane")
    with tempfile.TemporaryDirectory(prefix="zarn-bench-churn-") as work:
        folder = os.path.join(work, "app")
        app = App(program, folder, os.path.join(root, "packages"), "0")
        # The app installs a ZIP only from its own or the projects' folders (or a dialog's pick).
        zips = os.path.join(folder, "home", "projects", "library-zips")
        os.makedirs(zips)
        try:
            churn = Churn(app)
            line("long instance, before any cycle", *churn.unchanged(options.samples))
            for index in range(options.cycles):
                name = f"Churn{index}"
                churn.cycle(library_zip(zips, name), name)
                if (index + 1) % max(1, options.cycles // 4) == 0:
                    line(f"long instance, after {index + 1} cycles", *churn.unchanged(options.samples))
        finally:
            app.close()
        fresh = App(program, folder)
        try:
            line("new instance, same data", *Churn(fresh).unchanged(options.samples))
        finally:
            fresh.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
