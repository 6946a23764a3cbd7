#!/usr/bin/env python3
"""Times our arduino-cli compile against Debian's arduino-builder on the same toolchain root.

Usage: bench/cli_compile_bench.py BUILD_DIR [--runs N]

BUILD_DIR is a configured build folder holding bin/arduino-cli and the avr_root fixture
(fixtures/avr/root; run `ctest -R avr_root` once). For each sketch and each tool it measures
a first build into an empty folder, a rebuild after a one-line change of the sketch and a
rebuild with nothing changed, takes the median of the runs and prints our time over theirs.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

EXAMPLES = "/usr/share/arduino/hardware/arduino/avr/libraries"
SKETCHES = {
    "blink": None,
    "master_writer": f"{EXAMPLES}/Wire/examples/master_writer",
    "SoftwareSerialExample": f"{EXAMPLES}/SoftwareSerial/examples/SoftwareSerialExample",
}
BLINK = "void setup() { pinMode(13, OUTPUT); }\nvoid loop() { digitalWrite(13, !digitalRead(13)); delay(500); }\n"
SCENARIOS = ("first build", "one-line change", "unchanged rebuild")


def run(arguments):
    started = time.perf_counter()
    result = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
    elapsed = time.perf_counter() - started
    if result.returncode != 0:
        sys.exit(f"{arguments[0]} failed:\n{result.stderr}")
    return elapsed


def ours(cli, config, sketch, build):
    return run([cli, "--config-file", config, "compile", "--jobs", str(os.cpu_count()), "--discovery-timeout",
                "100ms", "-b", "arduino:avr:uno", "--build-path", build, "--no-color", sketch])


def theirs(root, sketch, build):
    packages = os.path.join(root, "packages")
    name = os.path.basename(sketch)
    return run(["arduino-builder", "-hardware", "/usr/share/arduino-builder", "-hardware", packages, "-tools",
                os.path.join(packages, "arduino", "tools"), "-fqbn", "arduino:avr:uno", "-build-path", build,
                os.path.join(sketch, name + ".ino")])


def measure(build_with, work, sketch_source, name, runs):
    times = {scenario: [] for scenario in SCENARIOS}
    for index in range(runs):
        sketch = os.path.join(work, f"{name}-{index}", name)
        build = os.path.join(work, f"{name}-{index}-build")
        if sketch_source:
            shutil.copytree(sketch_source, sketch)
        else:
            os.makedirs(sketch)
            with open(os.path.join(sketch, name + ".ino"), "w", encoding="utf-8") as file:
                file.write(BLINK)
        os.makedirs(build)
        times["first build"].append(build_with(sketch, build))
        with open(os.path.join(sketch, name + ".ino"), "a", encoding="utf-8") as file:
            file.write(f"int bench_change_{index} = {index};\n")
        times["one-line change"].append(build_with(sketch, build))
        times["unchanged rebuild"].append(build_with(sketch, build))
    return {scenario: statistics.median(values) for scenario, values in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    cli = os.path.join(build_dir, "bin", "arduino-cli")
    root = os.path.join(build_dir, "fixtures", "avr", "root")
    if not os.path.isfile(cli) or not os.path.isdir(os.path.join(root, "packages")):
        sys.exit("build bin/arduino-cli and the avr_root fixture first")
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "arduino-cli.yaml")
        with open(config, "w", encoding="utf-8") as file:
            file.write(f"directories:\n  data: {root}\n  user: {os.path.join(work, 'user')}\n")
        print(f"{'sketch':<24}{'scenario':<20}{'ours s':>9}{'builder s':>11}{'ratio':>8}")
        for name, source in SKETCHES.items():
            our_times = measure(lambda s, b: ours(cli, config, s, b), os.path.join(work, "ours"), source, name,
                                options.runs)
            their_times = measure(lambda s, b: theirs(root, s, b), os.path.join(work, "theirs"), source, name,
                                  options.runs)
            for scenario in SCENARIOS:
                ratio = our_times[scenario] / their_times[scenario]
                print(f"{name:<24}{scenario:<20}{our_times[scenario]:>9.2f}{their_times[scenario]:>11.2f}"
                      f"{ratio:>8.2f}")


if __name__ == "__main__":
    main()
