#!/usr/bin/env python3
"""Times the app's arduino-cli compile child against the same child run by hand, in paired rounds.

Usage: bench/child_speed.py BUILD_DIR [--runs N] [--new-build-folder]

One fresh `corvane --headless` (as bench/app_speed.py starts it, with the five real-sized libraries of
bench/library_folders.py in its sketchbook) compiles a sketch that includes their many-file firmware
library (22 C files). The first compile warms both sides and is not counted. Each round then makes one
more one-line change (with --new-build-folder both build folders are removed before it, so the child
compiles every file again and links): the app compiles it, and our arduino-cli is run by hand with the command line, environment and working folder
the app's child had (read from /proc while it ran) into a sketch, build folder, build cache and ccache
folder of its own that went through the same changes. Which side goes first alternates from round to
round, so that a change of the machine's load falls on both. The app's child is timed by its build log's
"Arduino CLI child wall" step (from before the spawn to the end of both its streams and its exit), the
one by hand from before the start to the end of its streams and exit. Medians; the load average is
printed, since a loaded machine widens both.
"""

import argparse
import os
import shutil
import statistics
import tempfile

from app_speed import App, ByHand
from compile_bench_support import Runner, built_tools

SKETCH = """#include <BenchFirmware.h>
void setup() { Serial.begin(9600); }
void loop() { Serial.println(bench_firmware_0_0); delay(100); }
"""
FQBN = "arduino:avr:uno"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--new-build-folder", action="store_true",
                        help="remove both build folders before each round: the child compiles every file again "
                             "(from ccache) instead of the one changed line")
    options = parser.parse_args()
    _, program, root = built_tools(options.build_dir, "corvane")
    runner = Runner(0)
    with tempfile.TemporaryDirectory(prefix="zarn-bench-child-") as work:
        app = App(program, os.path.join(work, "app"), os.path.join(root, "packages"), "5")
        hand = ByHand(runner, os.path.join(work, "hand"))
        app_ms, hand_ms, spawn_ms = [], [], []
        print(f"load average {os.getloadavg()[0]:.1f} at the start")
        try:
            child = None
            for index in range(options.runs + 1):
                code = SKETCH + "".join(f"int bench_change_{line} = {line};\n" for line in range(index))
                app_first = index % 2 == 0
                if options.new_build_folder and child is not None:
                    app_build = child["arguments"][child["arguments"].index("--build-path") + 1]
                    shutil.rmtree(app_build)
                    shutil.rmtree(os.path.join(hand.folder, "build"))
                if not app_first:
                    hand_seconds = hand.compile(child, FQBN, "build", code)
                _, _, seen = app.compile(code, FQBN)
                child = seen or child
                steps = app.step_times()
                if app_first:
                    hand_seconds = hand.compile(child, FQBN, "build", code)
                if index == 0:
                    continue
                app_ms.append(steps["Arduino CLI child wall"])
                spawn_ms.append(steps.get("Arduino CLI spawn", 0))
                hand_ms.append(hand_seconds * 1000)
        finally:
            app.close()
    for name, values in (("app child wall", app_ms), ("by hand", hand_ms), ("app spawn", spawn_ms)):
        print(f"{name:<16} median {statistics.median(values):8.1f} ms   "
              + " ".join(f"{value:.0f}" for value in values))
    ratios = [a / h for a, h in zip(app_ms, hand_ms)]
    print(f"app/hand per round: median {statistics.median(ratios):.3f}   "
          + " ".join(f"{value:.3f}" for value in ratios))
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
