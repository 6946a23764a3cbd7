#!/usr/bin/env python3
"""Times our arduino-cli compile against Debian's arduino-builder and the bare toolchain chain.

Usage: bench/cli_compile_bench.py BUILD_DIR [--runs N] [--cpus N]

BUILD_DIR is a configured build folder holding bin/arduino-cli and the avr_root fixture
(fixtures/avr/root; run `ctest -R avr_root` once). For each sketch it measures, in one run:
- a first build into a new folder from empty caches (our build cache empty; arduino-builder without
  -build-cache),
- a first build into a new folder with a warm core cache (ours: a build cache that already holds the
  core; arduino-builder: a -build-cache folder that does),
- a one-line change of the sketch, then a rebuild with nothing changed, in that folder.
The bare chain is the toolchain alone, replayed from our verbose output: every compile (as many at a
time as our --jobs), one archiver run, the link and the objcopy calls for a first build; the sketch's
compile, the link and the objcopy calls for a one-line change. It prints medians in seconds and the
ratios the goals name. --cpus N pins every program to the first N processors and gives our compile
--jobs N (arduino-builder has no such flag), for a loaded or shared machine.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

EXAMPLES = "/usr/share/arduino/hardware/arduino/avr/libraries"
SKETCHES = {
    "blink_serial": """void setup() { Serial.begin(9600); pinMode(13, OUTPUT); }
void loop() { Serial.println(millis()); digitalWrite(13, !digitalRead(13)); delay(500); }
""",
    "libraries": """#include <Wire.h>
#include <SPI.h>
#include <SoftwareSerial.h>
#include <EEPROM.h>
SoftwareSerial other(10, 11);
void setup() { Wire.begin(); SPI.begin(); other.begin(9600); Serial.begin(9600); }
void loop() {
  Wire.beginTransmission(8); Wire.write(EEPROM.read(0)); Wire.endTransmission();
  other.println(SPI.transfer(0x42)); delay(100);
}
""",
}
SCENARIOS = ("first build, empty caches", "first build, warm core cache", "one-line change", "nothing changed")


class Runner:
    def __init__(self, cpus):
        self.prefix = ["taskset", "-c", f"0-{cpus - 1}"] if cpus else []

    def run(self, arguments, cwd=None, env=None):
        started = time.perf_counter()
        result = subprocess.run(self.prefix + arguments, cwd=cwd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, check=False)
        elapsed = time.perf_counter() - started
        if result.returncode != 0:
            sys.exit(f"{arguments[0]} failed:\n{result.stdout}\n{result.stderr}")
        return elapsed, result.stdout


class Ours:
    def __init__(self, runner, cli, config, jobs):
        self.runner, self.cli, self.config, self.jobs = runner, cli, config, jobs

    def build(self, sketch, build, cache, verbose=False):
        environment = dict(os.environ, ARDUINO_BUILD_CACHE_PATH=cache)
        arguments = [self.cli, "--config-file", self.config, "compile", "--jobs", str(self.jobs),
                     "--discovery-timeout", "100ms", "-b", "arduino:avr:uno", "--build-path", build, "--no-color"]
        return self.runner.run(arguments + (["--verbose"] if verbose else []) + [sketch], env=environment)


class Builder:
    def __init__(self, runner, root):
        self.runner = runner
        self.packages = os.path.join(root, "packages")

    def build(self, sketch, build, cache):
        os.makedirs(build, exist_ok=True)
        arguments = ["arduino-builder", "-hardware", "/usr/share/arduino-builder", "-hardware", self.packages,
                     "-tools", os.path.join(self.packages, "arduino", "tools"), "-fqbn", "arduino:avr:uno",
                     "-build-path", build]
        if cache:
            arguments += ["-build-cache", cache]
        return self.runner.run(arguments + [os.path.join(sketch, os.path.basename(sketch) + ".ino")])


def write_sketch(folder, name, code):
    sketch = os.path.join(folder, name)
    os.makedirs(sketch)
    with open(os.path.join(sketch, name + ".ino"), "w", encoding="utf-8") as file:
        file.write(code)
    return sketch


def change_one_line(sketch, index):
    name = os.path.basename(sketch)
    with open(os.path.join(sketch, name + ".ino"), "a", encoding="utf-8") as file:
        file.write(f"int bench_change_{index} = {index};\n")


class BareChain:
    """The toolchain commands of one build, taken from our verbose output and compilation database."""

    def __init__(self, runner, build, verbose_output, jobs):
        self.runner, self.build, self.jobs = runner, build, jobs
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
            self.compiles = [row["arguments"] for row in json.load(file)]
        lines = [shlex.split(line) for line in verbose_output.splitlines() if line.startswith("/")]
        self.archive = [line for line in lines if os.path.basename(line[0]).endswith("gcc-ar")]
        self.link = [line for line in lines if "-o" in line and line[line.index("-o") + 1].endswith(".elf")]
        self.objcopy = [line for line in lines if os.path.basename(line[0]).endswith("objcopy")]
        if not self.link or not self.objcopy or not self.archive:
            sys.exit("could not find the link, objcopy and archive commands in the verbose output")
        self.sketch_compile = [row for row in self.compiles if any("/sketch/" in word and word.endswith(".ino.cpp")
                                                                   for word in row)]

    def first_build(self):
        started = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
            list(pool.map(lambda command: self.runner.run(command, cwd=self.build), self.compiles))
        os.remove(os.path.join(self.build, "core", "core.a"))
        for command in self.archive + self.link + self.objcopy:
            self.runner.run(command, cwd=self.build)
        return time.perf_counter() - started

    def one_line_change(self):
        started = time.perf_counter()
        for command in self.sketch_compile + self.link + self.objcopy:
            self.runner.run(command, cwd=self.build)
        return time.perf_counter() - started


def measure(name, code, work, ours, builder, runs, jobs, runner):
    times = {(tool, scenario): [] for tool in ("ours", "builder", "bare") for scenario in SCENARIOS}
    warm_ours = os.path.join(work, "warm-ours")
    warm_builder = os.path.join(work, "warm-builder")
    os.makedirs(warm_builder)
    warm_up = write_sketch(os.path.join(work, "warm-up"), name, code)
    ours.build(warm_up, os.path.join(work, "warm-up-ours"), warm_ours)
    builder.build(warm_up, os.path.join(work, "warm-up-builder"), warm_builder)
    for index in range(runs):
        run = os.path.join(work, str(index))
        for tool in ("ours", "builder"):
            cold = write_sketch(os.path.join(run, tool, "cold"), name, code)
            warm = write_sketch(os.path.join(run, tool, "warm"), name, code)
            cold_build, warm_build = os.path.join(run, tool, "cold-build"), os.path.join(run, tool, "warm-build")
            if tool == "ours":
                def build_with(sketch, build, cache):
                    return ours.build(sketch, build, cache)[0]
                empty_cache, warm_cache = os.path.join(run, "empty-cache"), warm_ours
            else:
                def build_with(sketch, build, cache):
                    return builder.build(sketch, build, cache)[0]
                empty_cache, warm_cache = None, warm_builder
            times[tool, SCENARIOS[0]].append(build_with(cold, cold_build, empty_cache))
            times[tool, SCENARIOS[1]].append(build_with(warm, warm_build, warm_cache))
            change_one_line(warm, index)
            times[tool, SCENARIOS[2]].append(build_with(warm, warm_build, warm_cache))
            times[tool, SCENARIOS[3]].append(build_with(warm, warm_build, warm_cache))
        # The bare chain replays our own commands in a build folder of its own.
        bare = write_sketch(os.path.join(run, "bare"), name, code)
        bare_build = os.path.join(run, "bare-build")
        _, output = ours.build(bare, bare_build, os.path.join(run, "bare-cache"), verbose=True)
        chain = BareChain(runner, bare_build, output, jobs)
        times["bare", SCENARIOS[0]].append(chain.first_build())
        times["bare", SCENARIOS[2]].append(chain.one_line_change())
    return {key: statistics.median(values) for key, values in times.items() if values}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--cpus", type=int, default=0)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    cli = os.path.join(build_dir, "bin", "arduino-cli")
    root = os.path.join(build_dir, "fixtures", "avr", "root")
    if not os.path.isfile(cli) or not os.path.isdir(os.path.join(root, "packages")):
        sys.exit("build bin/arduino-cli and the avr_root fixture first")
    if not shutil.which("arduino-builder"):
        sys.exit("arduino-builder is missing")
    runner = Runner(options.cpus)
    jobs = options.cpus or os.cpu_count()
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "arduino-cli.yaml")
        with open(config, "w", encoding="utf-8") as file:
            file.write(f"directories:\n  data: {root}\n  user: {os.path.join(work, 'user')}\n")
        ours = Ours(runner, cli, config, jobs)
        builder = Builder(runner, root)
        # Other work on the machine slows every tool and hides what runs side by side: note it.
        print(f"medians of {options.runs} runs, our --jobs {jobs}" +
              (f", pinned to {options.cpus} processors" if options.cpus else "") +
              ", load average {:.1f} at the start".format(os.getloadavg()[0]))
        print(f"{'sketch':<14}{'scenario':<30}{'ours s':>8}{'builder s':>11}{'bare s':>8}"
              f"{'ours/builder':>14}{'ours/bare':>11}")
        for name, code in SKETCHES.items():
            medians = measure(name, code, os.path.join(work, name), ours, builder, options.runs, jobs, runner)
            for scenario in SCENARIOS:
                our, their = medians["ours", scenario], medians["builder", scenario]
                bare = medians.get(("bare", scenario))
                bare_text = f"{bare:>8.3f}" if bare else f"{'':>8}"
                bare_ratio = f"{our / bare:>11.2f}" if bare else f"{'':>11}"
                print(f"{name:<14}{scenario:<30}{our:>8.3f}{their:>11.3f}{bare_text}{our / their:>14.2f}{bare_ratio}")
        print("load average {:.1f} at the end".format(os.getloadavg()[0]))


if __name__ == "__main__":
    main()
