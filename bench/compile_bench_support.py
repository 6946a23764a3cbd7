"""What the compile benchmarks share: a pinned runner, our arduino-cli, Debian's arduino-builder, sketch
folders and the bare toolchain chain replayed from our verbose output."""

import concurrent.futures
import json
import os
import re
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


# A sketch of several files using a library of several files from the user's library folder: its main
# file, its other tabs and sources, and the library's files.
LIBRARY_SKETCH = {
    "several_files": """#include <Tally.h>
#include "report.h"
Tally tally(8);
void setup() { Serial.begin(9600); }
void loop() {
  tally.add(scaled(analogRead(A0)));
  report(tally);
  delay(50);
}
""",
}
SKETCH_FILES = {
    "several_files": {
        "readings.ino": """int scaled(int raw) { return map(raw, 0, 1023, 0, 500); }
""",
        "report.h": """#pragma once
#include <Tally.h>
void report(const Tally& tally);
""",
        "report.cpp": """#include <Arduino.h>
#include "report.h"
void report(const Tally& tally) {
  char line[48];
  tally_format(line, sizeof line, tally);
  Serial.println(line);
  Serial.println(tally_checksum(line), HEX);
}
""",
    },
}


def large_program(files=8, functions=6):
    """A program of many functions in several files, which the link-time optimiser splits into several
    partitions, as it does a large library's program. Each function is called from the loop and from the
    next function of its file: a function called once would be inlined into the loop, and one function
    that holds the whole program is one partition the link cannot split."""
    header = ["#pragma once", "#include <Arduino.h>"]
    loop = ['#include "parts.h"', "volatile long sink;", "void setup() { Serial.begin(9600); }", "void loop() {"]
    sources = {}
    for file in range(files):
        lines = ['#include "parts.h"', f"static float state_{file}[8];"]
        for function in range(functions):
            name = f"part_{file}_{function}"
            key = file * 100 + function
            header.append(f"long {name}(long x);")
            calls_previous = f"  if (a < 0) a += part_{file}_{function - 1}(a >> 4);\n" if function else ""
            lines.append(f"long {name}(long x) {{\n"
                         f"  float f = x * {function + 1.5}f;\n"
                         f"  switch ((x + {key}) & 3) {{\n"
                         f"  case 0: f = f * f - state_{file}[x & 7]; break;\n"
                         f"  case 1: f = f / (1.0f + state_{file}[(x >> 1) & 7]); break;\n"
                         f"  case 2: state_{file}[x & 7] += f; break;\n"
                         f"  default: f = -f;\n"
                         f"  }}\n"
                         f"  long a = (long)f ^ {key};\n"
                         f"  for (int i = 0; i < (x & 7) + {function % 5 + 1}; ++i) {{ "
                         f"a = (a << 1) ^ (a >> 3) ^ {key}; if (a & 1) Serial.print(a); }}\n"
                         f"{calls_previous}"
                         f"  return a;\n}}")
            loop.append(f"  sink += {name}(sink + analogRead(A0));")
        sources[f"part{file}.cpp"] = "\n".join(lines) + "\n"
    sources["parts.h"] = "\n".join(header) + "\n"
    return "\n".join(loop) + "\n}\n", sources


def long_sketch(lines=50000):
    """One file of `lines` lines: many small functions, every fiftieth called from the loop so that the
    program keeps them."""
    code = ["volatile long sink;"]
    count = 0
    while len(code) < lines:
        code.append(f"long step_{count}(long x) {{")
        code += [f"  x = x * {k + 3} + {count % 97};" for k in range(16)]
        code += [f"  if (x > {count}) sink = x;", "  return x;", "}"]
        count += 1
    code += ["void setup() { Serial.begin(9600); }", "void loop() {"]
    code += [f"  sink += step_{index}(sink);" for index in range(0, count, 50)]
    return "\n".join(code + ["}", ""])


LONG_SKETCH = long_sketch()
LARGE_PROGRAM, LARGE_PROGRAM_FILES = large_program()
LIBRARY_SKETCH["large_program"] = LARGE_PROGRAM
SKETCH_FILES["large_program"] = LARGE_PROGRAM_FILES
# Two tabs, one of them a header named like a header of an installed library (Reports' report.h).
LIBRARY_SKETCH["own_report_h"] = """#include "report.h"
void setup() { Serial.begin(9600); }
void loop() { report(analogRead(A0)); delay(50); }
"""
SKETCH_FILES["own_report_h"] = {
    "report.h": """#pragma once
#include <Arduino.h>
inline void report(int value) { Serial.print("value "); Serial.println(value); }
""",
}
LIBRARIES = {
    "Reports": {
        "library.properties": ("name=Reports\nversion=1.0.0\nauthor=Bench\nmaintainer=Bench\nsentence=Reports.\n"
                               "paragraph=Reports.\ncategory=Data Processing\nurl=http://127.0.0.1/\narchitectures=*\n"),
        "src/Reports.h": '#pragma once\n#include "report.h"\n',
        "src/report.h": "#pragma once\nvoid report_all();\n",
        "src/report.cpp": '#include "report.h"\nvoid report_all() {}\n',
    },
    "Tally": {
        "library.properties": ("name=Tally\nversion=1.0.0\nauthor=Bench\nmaintainer=Bench\nsentence=Counts readings.\n"
                               "paragraph=Minimum, maximum, mean.\ncategory=Data Processing\nurl=http://127.0.0.1/\n"
                               "architectures=*\n"),
        "src/Tally.h": """#pragma once
#include <stddef.h>
#include <stdint.h>
class Tally {
public:
  explicit Tally(uint8_t window);
  ~Tally();
  void add(int value);
  int minimum() const;
  int maximum() const;
  long mean() const;
  int smoothed() const;
  uint8_t count() const { return m_count; }
private:
  int* m_values;
  uint8_t m_window, m_count, m_next;
  long m_smoothed;
};
size_t tally_format(char* line, size_t size, const Tally& tally);
uint16_t tally_checksum(const char* text);
""",
        "src/ring.cpp": """#include "Tally.h"
#include <stdlib.h>
Tally::Tally(uint8_t window)
    : m_values(static_cast<int*>(calloc(window, sizeof(int)))), m_window(window), m_count(0), m_next(0),
      m_smoothed(0) {}
Tally::~Tally() { free(m_values); }
void Tally::add(int value) {
  m_values[m_next] = value;
  m_next = (m_next + 1) % m_window;
  if (m_count < m_window) ++m_count;
  m_smoothed = m_count == 1 ? value * 16L : m_smoothed + value - m_smoothed / 16;
}
""",
        "src/extremes.cpp": """#include "Tally.h"
int Tally::minimum() const {
  int low = m_count ? m_values[0] : 0;
  for (uint8_t i = 1; i < m_count; ++i) if (m_values[i] < low) low = m_values[i];
  return low;
}
int Tally::maximum() const {
  int high = m_count ? m_values[0] : 0;
  for (uint8_t i = 1; i < m_count; ++i) if (m_values[i] > high) high = m_values[i];
  return high;
}
""",
        "src/mean.cpp": """#include "Tally.h"
long Tally::mean() const {
  long sum = 0;
  for (uint8_t i = 0; i < m_count; ++i) sum += m_values[i];
  return m_count ? sum / m_count : 0;
}
int Tally::smoothed() const { return static_cast<int>(m_smoothed / 16); }
""",
        "src/format.cpp": """#include "Tally.h"
#include <stdio.h>
size_t tally_format(char* line, size_t size, const Tally& tally) {
  const int written = snprintf(line, size, "n=%u min=%d max=%d mean=%ld ~%d", tally.count(), tally.minimum(),
                               tally.maximum(), tally.mean(), tally.smoothed());
  return written < 0 ? 0 : static_cast<size_t>(written);
}
""",
        "src/checksum.c": """#include <stdint.h>
uint16_t tally_checksum_c(const char* text) {
  uint16_t sum = 0xFFFF;
  for (; *text; ++text) {
    sum ^= (uint8_t)*text;
    for (int bit = 0; bit < 8; ++bit) sum = (sum & 1) ? (sum >> 1) ^ 0xA001 : sum >> 1;
  }
  return sum;
}
""",
        "src/checksum.cpp": """#include "Tally.h"
extern "C" uint16_t tally_checksum_c(const char* text);
uint16_t tally_checksum(const char* text) { return tally_checksum_c(text); }
""",
    },
}


def first_processors(count):
    """The first `count` processors this process may run on (a taskset around the benchmark holds)."""
    allowed = sorted(os.sched_getaffinity(0))
    if count > len(allowed):
        sys.exit(f"only {len(allowed)} processors are allowed here")
    return allowed[:count]


class Runner:
    def __init__(self, cpus):
        self.prefix = ["taskset", "-c", ",".join(str(cpu) for cpu in first_processors(cpus))] if cpus else []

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
    def __init__(self, runner, root, libraries=None):
        self.runner = runner
        self.packages = os.path.join(root, "packages")
        self.libraries = libraries

    def build(self, sketch, build, cache, fqbn="arduino:avr:uno"):
        os.makedirs(build, exist_ok=True)
        arguments = ["arduino-builder", "-hardware", "/usr/share/arduino-builder", "-hardware", self.packages,
                     "-tools", os.path.join(self.packages, "arduino", "tools"), "-fqbn", fqbn,
                     "-build-path", build]
        if cache:
            arguments += ["-build-cache", cache]
        if self.libraries:
            arguments += ["-libraries", self.libraries]
        return self.runner.run(arguments + [os.path.join(sketch, os.path.basename(sketch) + ".ino")])


def write_files(folder, files):
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
            file.write(text)


def write_sketch(folder, name, code):
    """The sketch `name` in `folder`: its main file holds `code`, its other files are those of SKETCH_FILES."""
    sketch = os.path.join(folder, name)
    os.makedirs(sketch)
    write_files(sketch, {**SKETCH_FILES.get(name, {}), name + ".ino": code})
    return sketch


def write_libraries(folder):
    """The LIBRARIES in the library folder `folder`."""
    for name, files in LIBRARIES.items():
        write_files(os.path.join(folder, name), files)


def change_one_line(sketch, index):
    name = os.path.basename(sketch)
    with open(os.path.join(sketch, name + ".ino"), "a", encoding="utf-8") as file:
        file.write(f"int bench_change_{index} = {index};\n")


def add_function(sketch, index):
    """Appends a whole function to the sketch's main file, which needs a prototype of its own."""
    name = os.path.basename(sketch)
    with open(os.path.join(sketch, name + ".ino"), "a", encoding="utf-8") as file:
        file.write(f"long bench_added_{index}(long x) {{\n  return x * {index + 2} + 1;\n}}\n")


class BareChain:
    """The toolchain commands of one build, taken from our verbose output and compilation database."""

    def __init__(self, runner, build, verbose_output, jobs):
        self.runner, self.build, self.jobs = runner, build, jobs
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
            self.compiles = [row["arguments"] for row in json.load(file)]
        core = os.path.join(build, "core") + os.sep
        self.compiles_besides_core = [row for row in self.compiles if not row[row.index("-o") + 1].startswith(core)]
        lines = [shlex.split(line) for line in verbose_output.splitlines() if line.startswith("/")]
        self.archive = [line for line in lines if os.path.basename(line[0]).endswith("gcc-ar")]
        # The link as the platform's recipe gives it: without the job count our CLI gives its partitions.
        self.link = [[re.sub(r"^-flto=\d+$", "-flto", word) for word in line] for line in lines
                     if "-o" in line and line[line.index("-o") + 1].endswith(".elf")]
        self.objcopy = [line for line in lines if os.path.basename(line[0]).endswith("objcopy")]
        if not self.link or not self.objcopy or not self.archive:
            sys.exit("could not find the link, objcopy and archive commands in the verbose output")
        self.sketch_compile = [row for row in self.compiles if any("/sketch/" in word and word.endswith(".ino.cpp")
                                                                   for word in row)]

    def compile_all(self, compiles):
        with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
            list(pool.map(lambda command: self.runner.run(command, cwd=self.build), compiles))

    def first_build(self):
        started = time.perf_counter()
        self.compile_all(self.compiles)
        os.remove(os.path.join(self.build, "core", "core.a"))
        for command in self.archive + self.link + self.objcopy:
            self.runner.run(command, cwd=self.build)
        return time.perf_counter() - started

    def warm_core(self):
        """A new build folder whose core the cache holds: everything but the core's compiles and archive."""
        started = time.perf_counter()
        self.compile_all(self.compiles_besides_core)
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
