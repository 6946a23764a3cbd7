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
The sketches: Blink, one using the core's libraries (Wire, SPI, SoftwareSerial, EEPROM) and one of
several files using a library of several files from the user's library folder.
The bare chain is the toolchain alone, replayed from our verbose output: every compile (as many at a
time as our --jobs), one archiver run, the link and the objcopy calls for a first build; every compile
but the core's, the link and the objcopy calls for a new folder with a warm core cache; the sketch's
compile, the link and the objcopy calls for a one-line change. Each run times every tool one after the
other (paired rounds): besides the medians it prints the median of each run's own ratio to the bare
chain, which a load that changes during the benchmark disturbs less. --cpus N pins every program to the
first N processors this benchmark may use (so `taskset -c 9-14 ... --cpus 6` keeps to 9-14) and gives
our compile --jobs N (arduino-builder has no such flag), for a loaded or shared machine.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

from compile_bench_support import (LIBRARY_SKETCH, SKETCHES, BareChain, Builder, Ours, Runner, built_tools, change_one_line,
                                   write_cli_config, write_libraries, write_sketch)

SCENARIOS = ("first build, empty caches", "first build, warm core cache", "one-line change", "nothing changed")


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
        times["bare", SCENARIOS[1]].append(chain.warm_core())
        times["bare", SCENARIOS[2]].append(chain.one_line_change())
    medians = {key: statistics.median(values) for key, values in times.items() if values}
    for scenario in SCENARIOS[:3]:
        medians["paired", scenario] = statistics.median(
            ours / bare for ours, bare in zip(times["ours", scenario], times["bare", scenario]))
    return medians


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--cpus", type=int, default=0)
    options = parser.parse_args()
    cli, root = built_tools(options.build_dir)
    if not shutil.which("arduino-builder"):
        sys.exit("arduino-builder is missing")
    runner = Runner(options.cpus)
    jobs = options.cpus or os.cpu_count()
    with tempfile.TemporaryDirectory() as work:
        config = write_cli_config(work, root)
        libraries = os.path.join(work, "user", "libraries")
        write_libraries(libraries)
        ours = Ours(runner, cli, config, jobs)
        builder = Builder(runner, root, libraries)
        # Other work on the machine slows every tool and hides what runs side by side: note it.
        print(f"medians of {options.runs} runs, our --jobs {jobs}" +
              (f", pinned to {options.cpus} processors" if options.cpus else "") +
              ", load average {:.1f} at the start".format(os.getloadavg()[0]))
        print(f"{'sketch':<15}{'scenario':<30}{'ours s':>8}{'builder s':>11}{'bare s':>8}"
              f"{'ours/builder':>14}{'ours/bare':>11}{'paired':>8}")
        for name, code in {**SKETCHES, **LIBRARY_SKETCH}.items():
            medians = measure(name, code, os.path.join(work, name), ours, builder, options.runs, jobs, runner)
            for scenario in SCENARIOS:
                our, their = medians["ours", scenario], medians["builder", scenario]
                bare = medians.get(("bare", scenario))
                bare_text = f"{bare:>8.3f}" if bare else f"{'':>8}"
                bare_ratio = f"{our / bare:>11.2f}" if bare else f"{'':>11}"
                paired = medians.get(("paired", scenario))
                paired_text = f"{paired:>8.2f}" if paired else f"{'':>8}"
                print(f"{name:<15}{scenario:<30}{our:>8.3f}{their:>11.3f}{bare_text}{our / their:>14.2f}{bare_ratio}"
                      f"{paired_text}")
        print("load average {:.1f} at the end".format(os.getloadavg()[0]))


if __name__ == "__main__":
    main()
