#!/usr/bin/env python3
"""Times our arduino-cli compile against Debian's arduino-builder and the bare toolchain chain.

Usage: bench/cli_compile_bench.py BUILD_DIR [--runs N] [--cpus N] [--contenders ours,builder,bare]
                                  [--library-zips DIR]

BUILD_DIR is a configured build folder holding bin/arduino-cli and the avr_root fixture
(fixtures/avr/root; run `ctest -R avr_root` once). For each sketch, on the Uno and on the Mega, it
measures in one run:
- a first build into a new folder from empty caches (our build cache empty; arduino-builder without
  -build-cache),
- a first build into a new folder with a warm core cache (ours: a build cache that already holds the
  core; arduino-builder: a -build-cache folder that does),
- a one-line change of the sketch, then a rebuild with nothing changed, then a function added to the
  sketch's main file (a whole function, which needs a prototype of its own), in that folder,
- a first build into a new folder, with those warm caches, of the sketch edited to a text no build saw
  (a build folder lost, or a project copied after an edit).
The sketches: Blink, one file of 50,000 lines of small functions, one using four of the core's libraries (Wire, SPI, SoftwareSerial, EEPROM), one of
several files using a library of several files from the user's library folder, a large program of our own
(many functions in several files, which the link-time optimiser splits into several partitions), one of
two tabs whose header has the name of an installed library's header (report.h), and the examples of real
libraries: grbl's grblUpload, ArduinoJson's JsonGeneratorExample, DallasTemperature's Simple (with
OneWire) and Adafruit NeoPixel's simple. Those libraries come from their release ZIPs, as downloaded
from their projects, in the folder --library-zips names, or without it (as in CI) from stand-ins of their
shape and size (bench/stand_in_library_zips.py): each ZIP is installed with our arduino-cli
(`lib install --zip-path`) into the benchmark's own sketchbook; a sketch whose libraries no ZIP holds is
skipped with a line saying so.
The bare chain is the toolchain alone, replayed from our verbose output: every compile (as many at a
time as our --jobs), one archiver run, the link (in the platform recipe's form, without the job count our
CLI may give the link-time optimiser) and the objcopy calls for a first build; every compile
but the core's, the link and the objcopy calls for a new folder with a warm core cache; the sketch's
compile, the link and the objcopy calls for a one-line change; the edited sketch's new folder replays
the warm core cache's commands; an added function replays the one-line change's. Each run times every contender one after
the other (paired rounds): besides the medians it prints the median of each run's own ratio to the bare
chain, which a load that changes during the benchmark disturbs less, for the wall time and for the
processor time (user and system time of every child process), the spread (fastest and slowest run) of
ours and of the bare chain, and the load average when the row was measured. --contenders picks which of ours,
builder (arduino-builder) and bare to time; the bare chain still replays one verbose build of ours.
The HEX column says whether our HEX is byte-identical with a build of the same sketch on its own (a new
folder, an empty build cache): the warm-cache build against the first build of every run, the one-line
change, the unchanged rebuild, the added function and the edited sketch's new folder of the last run against such a build of
the changed or edited sketch.
--cpus N pins every program to the first N processors this benchmark may use (so `taskset -c 9-14 ...
--cpus 6` keeps to 9-14) and gives our compile --jobs N (arduino-builder has no such flag), for a loaded
or shared machine.
"""

import argparse
import dataclasses
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

from stand_in_library_zips import write_stand_in_zips
from compile_bench_support import (LIBRARY_SKETCH, LONG_SKETCH, SKETCHES, BareChain, Builder, Ours, Runner, add_function,
                                   built_tools, change_one_line, write_cli_config, write_libraries, write_sketch)

SCENARIOS = ("first build, empty caches", "first build, warm core cache", "one-line change", "nothing changed",
             "adds a function", "edited, new folder, warm")
CONTENDERS = ("ours", "builder", "bare")
# arduino-builder wants the Mega's processor named; ours takes the same FQBN.
BOARDS = {"Uno": "arduino:avr:uno", "Mega": "arduino:avr:mega:cpu=atmega2560"}
# The real libraries' sketches: (row name, the libraries it needs by their names, the example of the
# first of them).
EXAMPLES = (
    ("grbl", ("grbl",), "grblUpload"),
    ("ArduinoJson", ("ArduinoJson",), "JsonGeneratorExample"),
    ("DallasTemperature", ("DallasTemperature", "OneWire"), "Simple"),
    ("NeoPixel", ("Adafruit NeoPixel",), "simple"),
)


@dataclasses.dataclass(frozen=True)
class Sketch:
    """A sketch written from its main file's code, or copied from a library's example folder."""
    label: str
    name: str
    code: str = ""
    example: str = ""

    def write(self, folder):
        if not self.example:
            return write_sketch(folder, self.name, self.code)
        sketch = os.path.join(folder, self.name)
        shutil.copytree(self.example, sketch)
        return sketch


def timed(action):
    """The wall time of `action` and the processor time (user and system) of the children it waited for."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    action()
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


def read_hex(build, sketch):
    with open(os.path.join(build, os.path.basename(sketch) + ".ino.hex"), "rb") as file:
        return file.read()


class Bench:
    """The contenders of one sketch on one board, their times per scenario and our HEX checks."""

    def __init__(self, sketch, fqbn, work, ours, builder, runner, jobs, contenders):
        self.sketch, self.fqbn, self.work = sketch, fqbn, work
        self.ours, self.builder, self.runner, self.jobs, self.contenders = ours, builder, runner, jobs, contenders
        self.times = {(tool, scenario): [] for tool in CONTENDERS for scenario in SCENARIOS}
        self.identical = {scenario: True for scenario in SCENARIOS[1:]}
        self.warm_cache = {"ours": os.path.join(work, "warm-ours"), "builder": os.path.join(work, "warm-builder")}

    def build(self, tool, sketch, build, cache, verbose=False):
        if tool == "ours":
            return self.ours.build(sketch, build, cache, verbose=verbose, fqbn=self.fqbn)
        return self.builder.build(sketch, build, cache, fqbn=self.fqbn)

    def warm_up(self):
        os.makedirs(self.warm_cache["builder"])
        sketch = self.sketch.write(os.path.join(self.work, "warm-up"))
        for tool in ("ours", "builder"):
            if tool in self.contenders:
                self.build(tool, sketch, os.path.join(self.work, "warm-up-" + tool), self.warm_cache[tool])

    def on_its_own(self, sketch, folder):
        """Our HEX of a copy of `sketch` built in a new folder with an empty build cache."""
        copy = os.path.join(folder, os.path.basename(sketch))
        shutil.copytree(sketch, copy)
        build = os.path.join(folder, "build")
        self.ours.build(copy, build, os.path.join(folder, "cache"), fqbn=self.fqbn)
        return read_hex(build, copy)

    def record(self, tool, scenario, action):
        self.times[tool, scenario].append(timed(action))

    def check(self, scenario, same):
        self.identical[scenario] = self.identical[scenario] and same

    def contender_round(self, tool, run, index, last):
        folder = os.path.join(run, tool)
        cold = self.sketch.write(os.path.join(folder, "cold"))
        warm = self.sketch.write(os.path.join(folder, "warm"))
        cold_build, warm_build = os.path.join(folder, "cold-build"), os.path.join(folder, "warm-build")
        # arduino-builder's empty cache is none at all.
        empty_cache = os.path.join(folder, "empty-cache") if tool == "ours" else None
        warm_cache = self.warm_cache[tool]
        self.record(tool, SCENARIOS[0], lambda: self.build(tool, cold, cold_build, empty_cache))
        self.record(tool, SCENARIOS[1], lambda: self.build(tool, warm, warm_build, warm_cache))
        ours = tool == "ours"
        if ours:
            self.check(SCENARIOS[1], read_hex(warm_build, warm) == read_hex(cold_build, cold))
        edited = self.sketch.write(os.path.join(folder, "edited"))
        # A line no other run's change adds.
        change_one_line(edited, 1000 + index)
        edited_build = os.path.join(folder, "edited-build")
        self.record(tool, SCENARIOS[5], lambda: self.build(tool, edited, edited_build, warm_cache))
        if ours and last:
            self.check(SCENARIOS[5], read_hex(edited_build, edited) ==
                       self.on_its_own(edited, os.path.join(folder, "edited-alone")))
        change_one_line(warm, index)
        self.record(tool, SCENARIOS[2], lambda: self.build(tool, warm, warm_build, warm_cache))
        changed = read_hex(warm_build, warm) if ours else b""
        self.record(tool, SCENARIOS[3], lambda: self.build(tool, warm, warm_build, warm_cache))
        if ours and last:
            alone = self.on_its_own(warm, os.path.join(folder, "alone"))
            self.check(SCENARIOS[2], changed == alone)
            self.check(SCENARIOS[3], read_hex(warm_build, warm) == alone)
        add_function(warm, index)
        self.record(tool, SCENARIOS[4], lambda: self.build(tool, warm, warm_build, warm_cache))
        if ours and last:
            self.check(SCENARIOS[4], read_hex(warm_build, warm) ==
                       self.on_its_own(warm, os.path.join(folder, "added-alone")))

    def bare_round(self, run):
        # The bare chain replays our own commands in a build folder of its own.
        sketch = self.sketch.write(os.path.join(run, "bare"))
        build = os.path.join(run, "bare-build")
        _, output = self.build("ours", sketch, build, os.path.join(run, "bare-cache"), verbose=True)
        chain = BareChain(self.runner, build, output, self.jobs)
        self.record("bare", SCENARIOS[0], chain.first_build)
        self.record("bare", SCENARIOS[1], chain.warm_core)
        self.record("bare", SCENARIOS[2], chain.one_line_change)
        self.record("bare", SCENARIOS[4], chain.one_line_change)
        self.record("bare", SCENARIOS[5], chain.warm_core)

    def measure(self, runs):
        self.warm_up()
        for index in range(runs):
            # Each run's folders go once it is measured: only the warm caches stay.
            run = os.path.join(self.work, str(index))
            for tool in ("ours", "builder"):
                if tool in self.contenders:
                    self.contender_round(tool, run, index, index == runs - 1)
            if "bare" in self.contenders:
                self.bare_round(run)
            shutil.rmtree(run)

    def median(self, tool, scenario, part):
        values = self.times[tool, scenario]
        return statistics.median(value[part] for value in values) if values else None

    def spread(self, tool, scenario, part):
        """The fastest and the slowest run, as "min-max"."""
        values = [value[part] for value in self.times[tool, scenario]]
        return f"{min(values):.3f}-{max(values):.3f}" if values else ""

    def paired(self, scenario, part):
        pairs = list(zip(self.times["ours", scenario], self.times["bare", scenario]))
        return statistics.median(ours[part] / bare[part] for ours, bare in pairs) if pairs else None


def cell(value, width, digits):
    return f"{value:>{width}.{digits}f}" if value is not None else f"{'':>{width}}"


def ratio(numerator, denominator):
    return numerator / denominator if numerator is not None and denominator else None


def print_header():
    print(f"{'sketch':<19}{'board':<6}{'scenario':<30}{'ours s':>8}{'builder s':>11}{'bare s':>8}{'ours/builder':>14}"
          f"{'ours/bare':>11}{'paired':>8}{'ours cpu s':>12}{'bare cpu s':>12}{'cpu paired':>12}{'HEX':>10}"
          f"{'ours min-max':>14}{'bare min-max':>14}{'ours cpu min-max':>18}{'bare cpu min-max':>18}{'load':>6}")


def print_rows(bench, board):
    load = os.getloadavg()[0]
    for scenario in SCENARIOS:
        ours, builder, bare = (bench.median(tool, scenario, 0) for tool in CONTENDERS)
        our_cpu, bare_cpu = bench.median("ours", scenario, 1), bench.median("bare", scenario, 1)
        identical = bench.identical.get(scenario) if "ours" in bench.contenders else None
        hex_text = "" if identical is None else "identical" if identical else "DIFFERS"
        spreads = (f"{bench.spread('ours', scenario, 0):>14}{bench.spread('bare', scenario, 0):>14}"
                   f"{bench.spread('ours', scenario, 1):>18}{bench.spread('bare', scenario, 1):>18}")
        print(f"{bench.sketch.label:<19}{board:<6}{scenario:<30}{cell(ours, 8, 3)}{cell(builder, 11, 3)}"
              f"{cell(bare, 8, 3)}{cell(ratio(ours, builder), 14, 2)}{cell(ratio(ours, bare), 11, 2)}"
              f"{cell(bench.paired(scenario, 0), 8, 2)}{cell(our_cpu, 12, 3)}{cell(bare_cpu, 12, 3)}"
              f"{cell(bench.paired(scenario, 1), 12, 2)}{hex_text:>10}{spreads}{load:>6.1f}", flush=True)


def install_zip(runner, cli, config, zip_path):
    """Installs a library ZIP with our arduino-cli; the failure's text, or None."""
    environment = dict(os.environ, ARDUINO_LIBRARY_ENABLE_UNSAFE_INSTALL="true")
    result = subprocess.run(runner.prefix + [cli, "--config-file", config, "lib", "install", "--zip-path", zip_path],
                            env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    return result.stdout if result.returncode != 0 else None


def inner_library_zips(zip_path, staging):
    """ZIPs of the library folders one level inside a release ZIP's top folder (grbl ships its library
    so): folders holding a library.properties or a header of their own."""
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        libraries = sorted({parts[1] for parts in (name.split("/") for name in names)
                            if len(parts) == 3 and (parts[2] == "library.properties" or parts[2].endswith(".h"))})
        zips = []
        for library in libraries:
            inner = os.path.join(staging, library + ".zip")
            with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as out:
                for name in names:
                    parts = name.split("/", 2)
                    if len(parts) == 3 and parts[1] == library and not name.endswith("/"):
                        out.writestr(library + "/" + parts[2], archive.read(name))
            zips.append(inner)
    return zips


def install_library_zips(folder, runner, cli, config, staging):
    """Installs every library ZIP of `folder` into our sketchbook."""
    for zip_path in sorted(glob.glob(os.path.join(folder, "*.zip"))):
        failure = install_zip(runner, cli, config, zip_path)
        inner = inner_library_zips(zip_path, staging) if failure and "library not valid" in failure else []
        failures = [install_zip(runner, cli, config, path) for path in inner] if inner else [failure]
        if any(failures):
            sys.exit(f"could not install {zip_path}:\n" + "".join(text for text in failures if text))
        print(f"installed {os.path.basename(zip_path)}")


def library_name(folder):
    """A library's name as its library.properties gives it, or its folder's name."""
    try:
        with open(os.path.join(folder, "library.properties"), encoding="utf-8", errors="replace") as file:
            for line in file:
                key, _, value = line.partition("=")
                if key.strip() == "name":
                    return value.strip()
    except FileNotFoundError:
        pass
    return os.path.basename(folder)


def example_sketches(libraries, zips_folder):
    """The real libraries' sketches that the installed libraries provide; prints each one skipped."""
    installed = {library_name(entry.path): entry.path for entry in os.scandir(libraries) if entry.is_dir()}
    sketches = []
    for label, needs, example in EXAMPLES:
        missing = [name for name in needs if name not in installed]
        folder = os.path.join(installed[needs[0]], "examples", example) if not missing else ""
        if missing:
            print(f"skipped {label}: no ZIP in {zips_folder} holds the library {', '.join(missing)}")
        elif not os.path.isfile(os.path.join(folder, example + ".ino")):
            print(f"skipped {label}: its library has no examples/{example}/{example}.ino")
        else:
            sketches.append(Sketch(label, example, example=folder))
    return sketches


def parse_options():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--cpus", type=int, default=0)
    parser.add_argument("--contenders", default=",".join(CONTENDERS),
                        help="which of ours, builder and bare to time, separated by commas")
    parser.add_argument("--library-zips", default="",
                        help="a folder of the real libraries' release ZIPs (default: stand-ins of their shape)")
    options = parser.parse_args()
    options.contenders = set(options.contenders.split(","))
    if not options.contenders or not options.contenders <= set(CONTENDERS):
        parser.error(f"--contenders takes some of {', '.join(CONTENDERS)}")
    if options.library_zips and not os.path.isdir(options.library_zips):
        parser.error(f"--library-zips: {options.library_zips} is not a folder")
    return options


def main():
    options = parse_options()
    cli, root = built_tools(options.build_dir)
    if "builder" in options.contenders and not shutil.which("arduino-builder"):
        sys.exit("arduino-builder is missing")
    runner = Runner(options.cpus)
    jobs = options.cpus or os.cpu_count()
    with tempfile.TemporaryDirectory() as work:
        config = write_cli_config(work, root)
        libraries = os.path.join(work, "user", "libraries")
        write_libraries(libraries)
        zips = options.library_zips
        if not zips:
            zips = os.path.join(work, "stand-in-zips")
            write_stand_in_zips(zips)
            print("the libraries' examples build with stand-ins of the real libraries (no --library-zips)")
        staging = os.path.join(work, "library-zips")
        os.makedirs(staging)
        install_library_zips(zips, runner, cli, config, staging)
        sketches = [Sketch(name, name, code)
                    for name, code in {**SKETCHES, "lines_50k": LONG_SKETCH, **LIBRARY_SKETCH}.items()]
        sketches += example_sketches(libraries, zips)
        ours = Ours(runner, cli, config, jobs)
        builder = Builder(runner, root, libraries)
        # Other work on the machine slows every tool and hides what runs side by side: note it.
        print(f"medians of {options.runs} runs, our --jobs {jobs}" +
              (f", pinned to {options.cpus} processors" if options.cpus else "") +
              ", load average {:.1f} at the start".format(os.getloadavg()[0]))
        print_header()
        for sketch in sketches:
            for board, fqbn in BOARDS.items():
                folder = os.path.join(work, "bench", sketch.label, board)
                bench = Bench(sketch, fqbn, folder, ours, builder, runner, jobs, options.contenders)
                bench.measure(options.runs)
                print_rows(bench, board)
                shutil.rmtree(folder)
        print("load average {:.1f} at the end".format(os.getloadavg()[0]))


if __name__ == "__main__":
    main()
