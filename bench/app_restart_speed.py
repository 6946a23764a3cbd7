#!/usr/bin/env python3
"""Times the app's first compiles after a fresh install, a restart and a reboot against our arduino-cli by
hand, with the spread of every row.

Usage: [taskset -c CPUS] bench/app_restart_speed.py BUILD_DIR [--runs N] [--no-reboot]

BUILD_DIR as for bench/app_speed.py. Each pass gives a fresh `corvane --headless` (as app_speed.py starts
it, waiting 2.5 s after each start before its first call) a new data root with a fresh copy of the
packages and compiles Blink for the Uno through these rows, each followed by our arduino-cli run by hand
with the command line, environment and working folder the app's child had, into a sketch, build folder,
build cache and ccache folder of its own that went through the same steps:
- "first compile, fresh install": no identity of the toolchain exists yet, every cache is empty;
- "one-line change": the running app's next compile;
- "restarted, one-line change": the app closed and started again on the same data roots;
- "fresh install, startup prewarm off": the first row again on another fresh data root whose settings
  switch the prewarm at startup off, so that its first compile proves the toolchain itself;
- "rebooted, edited text into a new folder": the app closed, the page cache dropped and the app's private
  temporary folder (its build folders, which a reboot clears) removed, then started again: its first
  compile is one more edit, into a new build folder with the kept core. By hand, the page cache is dropped
  again before the run, into a new build folder with its kept build cache and ccache, and once more into
  another new folder with the page cache that run left (the same by hand, warm). Dropping the page
  cache needs root (`/proc/sys/vm/drop_caches`); without it, or with --no-reboot, the row is left out.
Every edit adds an unused variable, so every build keeps the first one's firmware bytes (printed): what
the rows differ by is the fixed work around the compile. Each row prints the medians, the min-max of each
side and of each pass's app/cli ratio, where the app's toolchain identity lease came from and how long it
took, the app's time before its child, its child's wall time, its "Arduino CLI spawn" step (a box made
ahead is taken in about no time) and the client's time from the child's wall line to the answer (the
app's work after its child answered, median and min-max). The machine's load (uptime) is printed at the
start and the end; run it under taskset on a few idle processors, since the app's and the child's
threads follow the affinity they inherit.
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import tempfile

from app_speed import App, ByHand, STEP_LINE
from compile_bench_support import SKETCHES, Runner, built_tools

FQBN = "arduino:avr:uno"
ROWS = ("first compile, fresh install", "fresh install, startup prewarm off", "one-line change",
        "restarted, one-line change", "rebooted, edited text into a new folder")
DROP_CACHES = "/proc/sys/vm/drop_caches"
LEASE_STEP = "identity toolchain lease"


def drop_page_cache():
    os.sync()
    with open(DROP_CACHES, "w", encoding="ascii") as file:
        file.write("3\n")


def may_drop_page_cache():
    return os.access(DROP_CACHES, os.W_OK)


def lease_of(app):
    """Where the last compile's lease came from and its milliseconds."""
    for piece in app.socket.log:
        for line in piece.splitlines():
            line = line.strip()
            if line.startswith(f"[Timing DIAG] {LEASE_STEP} ("):
                source = line[len(f"[Timing DIAG] {LEASE_STEP} ("):].split(")", 1)[0]
                return source, int(line.rsplit(" ", 1)[1].rstrip("ms"))
    return None, None


def step_ms(app, step):
    """The milliseconds of the last compile's timed step `step`."""
    for piece in app.socket.log:
        for line in piece.splitlines():
            match = STEP_LINE.match(line.strip())
            if match and match.group(1) == step:
                return int(match.group(2))
    return None


def after_child(app):
    """Milliseconds from the client's receipt of the child's wall line to the answer: the app's own work
    after its child answered, as the client sees it."""
    for piece, arrived in zip(app.socket.log, app.socket.log_arrivals):
        for line in piece.splitlines():
            match = STEP_LINE.match(line.strip())
            if match and match.group(1) == "Arduino CLI child wall":
                return (app.socket.answered - arrived) * 1000.0
    return None


def pass_of(index, work, program, packages, runner, times, reboot):
    folder = os.path.join(work, f"pass-{index}")
    app_folder = os.path.join(folder, "app")
    hand = ByHand(runner, os.path.join(folder, "hand"))
    code = dict(SKETCHES)["blink_serial"]
    edits = [code + "".join(f"int bench_edit_{index}_{line} = {line};\n" for line in range(count))
             for count in range(4)]

    def measure(app, row, text, build_name, before_hand=None, hand=hand):
        elapsed, answer, child = app.compile(text, FQBN)
        source, lease_ms = lease_of(app)
        timing = json.loads(answer["result"]).get("diagnostics", {}).get("timing", {})
        if before_hand:
            before_hand()
        by_hand = hand.compile(child, FQBN, build_name, text)
        entry = times.setdefault(row, {"app": [], "cli": [], "leases": [], "pre": [], "child": [], "spawn": [],
                                       "after": [],
                                       "warm": []})
        if before_hand:
            # The same by hand once more, into another new folder with the page cache as the first left it.
            entry["warm"].append(hand.compile(child, FQBN, build_name + "-warm", text))
        hexes.add(firmware_digest(os.path.join(hand.folder, build_name)))
        entry["app"].append(elapsed)
        entry["cli"].append(by_hand)
        entry["leases"].append((source, lease_ms))
        entry["pre"].append(timing.get("precompileMs"))
        entry["child"].append(step_ms(app, "Arduino CLI child wall"))
        entry["spawn"].append(step_ms(app, "Arduino CLI spawn"))
        entry["after"].append(after_child(app))

    hexes = set()
    app = App(program, app_folder, packages, "0")
    try:
        measure(app, ROWS[0], edits[0], "build")
        measure(app, ROWS[2], edits[1], "build")
    finally:
        app.close()
    app = App(program, app_folder)
    try:
        measure(app, ROWS[3], edits[2], "build")
    finally:
        app.close()
    # The same fresh install with the prewarm at startup switched off in its settings, as a user may: its
    # first compile proves the toolchain itself.
    unwarmed_folder = os.path.join(folder, "app-unwarmed")
    os.makedirs(os.path.join(unwarmed_folder, "store", "state"))
    with open(os.path.join(unwarmed_folder, "store", "state", "compile_accel.json"), "w", encoding="utf-8") as file:
        json.dump({"prewarm_on_startup": False}, file)
    unwarmed_hand = ByHand(runner, os.path.join(folder, "hand-unwarmed"))
    app = App(program, unwarmed_folder, packages, "0")
    try:
        measure(app, ROWS[1], edits[0], "build", hand=unwarmed_hand)
    finally:
        app.close()
    if reboot:
        shutil.rmtree(os.path.join(app_folder, "home", "runtime", "zarn"), ignore_errors=True)
        drop_page_cache()
        app = App(program, app_folder)
        try:
            measure(app, ROWS[4], edits[3], "new-folder", drop_page_cache)
        finally:
            app.close()
    # The edits add an unused variable each: every build's firmware keeps the bytes of the first.
    times.setdefault("firmwares", []).append(len(hexes))
    shutil.rmtree(folder, ignore_errors=True)


def firmware_digest(build):
    names = [name for name in os.listdir(build) if name.endswith(".ino.hex")]
    with open(os.path.join(build, names[0]), "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def spread(values, scale=1000.0):
    return f"{min(values) * scale:.0f}-{max(values) * scale:.0f}"


def uptime():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True, check=False).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-reboot", action="store_true", help="leave out the row after a reboot")
    options = parser.parse_args()
    _, program, root = built_tools(options.build_dir, "corvane")
    reboot = not options.no_reboot and may_drop_page_cache()
    if not options.no_reboot and not reboot:
        print(f"{DROP_CACHES} is not writable: the reboot row is left out")
    runner = Runner(0)
    print(f"{options.runs} passes on processors {sorted(os.sched_getaffinity(0))}; at the start: {uptime()}")
    times = {}
    with tempfile.TemporaryDirectory(prefix="zarn-bench-restart-") as work:
        for index in range(options.runs):
            pass_of(index, work, program, os.path.join(root, "packages"), runner, times, reboot)
    print(f"{'row':<42}{'app ms':>8}{'min-max':>10}{'cli ms':>8}{'min-max':>10}{'app/cli':>8}"
          f"{'ratio min-max':>15}{'pre-child ms':>13}{'child ms':>9}{'spawn ms':>12}{'after-child ms':>22}"
          "  lease (ms)")
    for row in ROWS:
        if row not in times:
            continue
        entry = times[row]
        ratios = [app / cli for app, cli in zip(entry["app"], entry["cli"])]
        leases = ", ".join(sorted({source or "-" for source, _ in entry["leases"]}))
        lease_ms = [ms for _, ms in entry["leases"] if ms is not None]
        pre = [value for value in entry["pre"] if value is not None]
        child = [value for value in entry["child"] if value is not None]
        spawn = [value for value in entry["spawn"] if value is not None]
        after = [value for value in entry["after"] if value is not None]
        after_text = f"{statistics.median(after):.1f} ({min(after):.1f}-{max(after):.1f})" if after else "-"
        print(f"{row:<42}{statistics.median(entry['app']) * 1000:>8.0f}{spread(entry['app']):>10}"
              f"{statistics.median(entry['cli']) * 1000:>8.0f}{spread(entry['cli']):>10}"
              f"{statistics.median(ratios):>8.2f}{min(ratios):>8.2f}-{max(ratios):.2f}"
              f"{statistics.median(pre) if pre else 0:>13.0f}{statistics.median(child) if child else 0:>9.0f}"
              f"{f'{statistics.median(spawn):.0f} ({min(spawn)}-{max(spawn)})' if spawn else '-':>12}"
              f"  {after_text:>20}"
              f"  {leases} ({spread(lease_ms, 1) if lease_ms else '-'})")
        if entry["warm"]:
            warm = [app / cli for app, cli in zip(entry["app"], entry["warm"])]
            print(f"{'  the same by hand with a warm page cache':<42}{'':>18}"
                  f"{statistics.median(entry['warm']) * 1000:>8.0f}{spread(entry['warm']):>10}"
                  f"{statistics.median(warm):>8.2f}{min(warm):>8.2f}-{max(warm):.2f}")
    print(f"distinct firmwares by hand per pass (1: every edit kept the bytes): {times.get('firmwares')}")
    print(f"at the end: {uptime()}")


if __name__ == "__main__":
    main()
