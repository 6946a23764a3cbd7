"""What the compile benchmarks share: a pinned runner, our arduino-cli, Debian's arduino-builder, sketch
folders and the bare toolchain chain replayed from our verbose output."""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import time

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

    def build(self, sketch, build, cache, verbose=False, fqbn="arduino:avr:uno"):
        environment = dict(os.environ, ARDUINO_BUILD_CACHE_PATH=cache)
        arguments = [self.cli, "--config-file", self.config, "compile", "--jobs", str(self.jobs),
                     "--discovery-timeout", "100ms", "-b", fqbn, "--build-path", build, "--no-color"]
        return self.runner.run(arguments + (["--verbose"] if verbose else []) + [sketch], env=environment)


class Builder:
    def __init__(self, runner, root):
        self.runner = runner
        self.packages = os.path.join(root, "packages")

    def build(self, sketch, build, cache, fqbn="arduino:avr:uno"):
        os.makedirs(build, exist_ok=True)
        arguments = ["arduino-builder", "-hardware", "/usr/share/arduino-builder", "-hardware", self.packages,
                     "-tools", os.path.join(self.packages, "arduino", "tools"), "-fqbn", fqbn,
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
        core = os.path.join(build, "core") + os.sep
        self.outside_core = [row for row in self.compiles
                             if not ("-o" in row and row[row.index("-o") + 1].startswith(core))]

    def first_build(self):
        started = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
            list(pool.map(lambda command: self.runner.run(command, cwd=self.build), self.compiles))
        os.remove(os.path.join(self.build, "core", "core.a"))
        for command in self.archive + self.link + self.objcopy:
            self.runner.run(command, cwd=self.build)
        return time.perf_counter() - started

    def new_folder_warm_core(self):
        """Everything but the core compiled again, the core archive kept: a new build folder whose core
        a build cache already holds."""
        started = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
            list(pool.map(lambda command: self.runner.run(command, cwd=self.build), self.outside_core))
        for command in self.link + self.objcopy:
            self.runner.run(command, cwd=self.build)
        return time.perf_counter() - started

    def one_line_change(self):
        started = time.perf_counter()
        for command in self.sketch_compile + self.link + self.objcopy:
            self.runner.run(command, cwd=self.build)
        return time.perf_counter() - started


def built_tools(build_dir, *programs):
    """Our arduino-cli and the avr_root fixture's toolchain root of a build folder (and the other programs
    of its bin/ named); ends the benchmark with what to build when one is missing."""
    build_dir = os.path.abspath(build_dir)
    root = os.path.join(build_dir, "fixtures", "avr", "root")
    paths = [os.path.join(build_dir, "bin", name) for name in ("arduino-cli", *programs)]
    if not all(os.path.isfile(path) for path in paths) or not os.path.isdir(os.path.join(root, "packages")):
        names = ", ".join(f"bin/{name}" for name in (*programs, "arduino-cli"))
        sys.exit(f"build {names} and the avr_root fixture first")
    return (*paths, root)


def write_cli_config(work, root):
    """A configuration of our arduino-cli whose data folder is the toolchain root `root`."""
    config = os.path.join(work, "arduino-cli.yaml")
    with open(config, "w", encoding="utf-8") as file:
        file.write(f"directories:\n  data: {root}\n  user: {os.path.join(work, 'user')}\n")
    return config
