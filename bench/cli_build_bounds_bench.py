#!/usr/bin/env python3
"""Times how soon our arduino-cli ends a build that reaches a device or passes its memory bound, and what
watching its programs costs.

Usage: bench/cli_build_bounds_bench.py BUILD_DIR [--runs N] [--bound-mib N]

BUILD_DIR is a configured build folder holding bin/arduino-cli and the avr_root fixture
(fixtures/avr/root; run `ctest -R avr_root` once). It prints, as medians in seconds:
- for each way of including /dev/zero (computed, a comment inside the directive, __has_include with a
  macro, a library header) and a computed include of a named pipe, the time from start to the refusal,
  with the tools' default limits;
- the time until a macro-expansion bomb in three sources, compiled with --jobs 3, ends at the build's
  bound (--bound-mib, default 300);
- the processor time our arduino-cli spends per second while its compilers only wait (stand-in compilers
  that sleep), which is what the watch costs.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

from compile_bench_support import built_tools

REFUSAL = "it names a device or other special file, not a source file"
MEMORY = "The build was stopped: its programs together used more than"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def compile_once(cli, config, sketch, build, extra=(), env=None):
    arguments = [cli, "--config-file", config, "compile", "-b", "arduino:avr:uno", "--build-path", build,
                 *extra, sketch]
    started = time.perf_counter()
    result = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                            check=False, timeout=600)
    return time.perf_counter() - started, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bound-mib", type=int, default=300)
    options = parser.parse_args()
    cli, root = built_tools(options.build_dir)
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "arduino-cli.yaml")
        write(config, f"directories:\n  data: {root}\n  user: {os.path.join(work, 'user')}\n"
                      f"build_cache:\n  path: {os.path.join(work, 'cache')}\n")
        library = os.path.join(work, "user", "libraries", "Zeroer")
        write(os.path.join(library, "library.properties"), "name=Zeroer\nversion=1.0.0\narchitectures=*\n")
        write(os.path.join(library, "src", "Zeroer.h"), '#pragma once\n#include "/dev/zero"\n')
        pipe = os.path.join(work, "pipe")
        os.mkfifo(pipe)
        forms = {
            "computed include": '#define F "/dev/zero"\n#include F\n',
            "comment in directive": '#/**/include "/dev/zero"\n',
            "__has_include macro": '#define F "/dev/zero"\n#if __has_include(F)\n#include F\n#endif\n',
            "library header": "#include <Zeroer.h>\n",
            "computed named pipe": f'#define F "{pipe}"\n#include F\n',
        }
        print(f"medians of {options.runs} runs, load average {os.getloadavg()[0]:.1f} at the start")
        for name, code in forms.items():
            sketch = os.path.join(work, name.replace(" ", "_"), "Probe")
            write(os.path.join(sketch, "Probe.ino"), code + "void setup() {}\nvoid loop() {}\n")
            times = []
            for run in range(options.runs):
                elapsed, result = compile_once(cli, config, sketch, os.path.join(sketch + "-build", str(run)))
                if result.returncode == 0 or REFUSAL not in result.stderr:
                    sys.exit(f"{name}: not refused:\n{result.stderr}")
                times.append(elapsed)
            print(f"{'refusal, ' + name:<40}{statistics.median(times):>8.2f} s")

        bomb = "#define X1 0,0\n" + "".join(f"#define X{level} X{level - 1},X{level - 1}\n" for level in range(2, 27))
        sketch = os.path.join(work, "bomb", "Probe")
        write(os.path.join(sketch, "bomb.h"), bomb)
        write(os.path.join(sketch, "Probe.ino"), '#include "bomb.h"\nvoid setup() { (void)(X26); }\nvoid loop() {}\n')
        write(os.path.join(sketch, "a.cpp"), '#include "bomb.h"\nint a() { return (X26); }\n')
        write(os.path.join(sketch, "b.cpp"), '#include "bomb.h"\nint b() { return (X26); }\n')
        environment = dict(os.environ, ZARN_BUILD_MEMORY_LIMIT_MIB=str(options.bound_mib))
        times = []
        for run in range(options.runs):
            elapsed, result = compile_once(cli, config, sketch, os.path.join(sketch + "-build", str(run)),
                                           ["--jobs", "3"], environment)
            if result.returncode == 0 or MEMORY not in result.stderr:
                sys.exit(f"the bomb did not end at the bound:\n{result.stderr}")
            times.append(elapsed)
        print(f"{f'expansion bomb ends at {options.bound_mib} MiB':<40}{statistics.median(times):>8.2f} s")

        # Compilers that only wait: what our arduino-cli itself spends is the watch's cost.
        stand_in = os.path.join(work, "stand-in")
        for name in ("avr-gcc", "avr-g++"):
            write(os.path.join(stand_in, name), "#!/bin/sh\nexec sleep 5\n")
            os.chmod(os.path.join(stand_in, name), 0o700)
        sketch = os.path.join(work, "idle", "Probe")
        write(os.path.join(sketch, "Probe.ino"), "void setup() {}\nvoid loop() {}\n")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        elapsed, _ = compile_once(cli, config, sketch, os.path.join(sketch + "-build"),
                                  ["--build-property", f"compiler.path={stand_in}/"])
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        spent = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        print(f"{'processor time while compilers wait':<40}{spent / elapsed * 1000:>8.1f} ms/s "
              f"({len([1 for p in os.listdir('/proc') if p.isdigit()])} processes on the machine)")


if __name__ == "__main__":
    main()
