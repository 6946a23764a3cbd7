#!/usr/bin/env python3
"""Times what a developer and CI wait for, in one run.

Usage: bench/build_times.py [--runs N] [--skip-ci] [--ci cold|warm|both] [--cache DIR] [--cpus LIST]

- a no-op `scripts/build` on this tree (goal: at most 3 s);
- `scripts/run --headless` on this tree until it prints its address (goal: at most 5 s);
- `CI=true bash .ci/run` in a fresh clone of HEAD, pinned to the processors LIST (default 0,1) with
  an empty compiler cache (goal: at most 45 minutes), then in a second fresh clone in another folder
  with the cache the first one filled (goal: at most 10 minutes).
The tree must have been built once. The CI runs take long; --skip-ci leaves them out, --ci runs one of
them, and --cache names the compiler cache to use instead of a new, empty one. Each CI run's
output goes to a log beside its clone, which is kept until the end of the run.
"""

import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(command, **kwargs):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.monotonic() - start


def time_to_address(environment):
    """Seconds from starting `scripts/run --headless` to its "Listening on" line."""
    start = time.monotonic()
    process = subprocess.Popen([os.path.join(ROOT, 'scripts/run'), '--headless'], cwd=ROOT, env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        buffered = b''
        deadline = start + 120
        while b'Listening on ' not in buffered:
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError('scripts/run printed no address')
            ready, _, _ = select.select([process.stdout], [], [], 1)
            if ready:
                buffered += os.read(process.stdout.fileno(), 4096)
        return time.monotonic() - start
    finally:
        os.killpg(process.pid, 15)
        process.wait()


def ci_run(clone, cpus, cache, log):
    subprocess.run(['git', 'clone', '-q', ROOT, clone], check=True)
    environment = dict(os.environ, CI='true', CCACHE_DIR=cache)
    start = time.monotonic()
    # Each line carries the minutes since the start, so the log shows where the time went.
    with open(log, 'wb') as out:
        process = subprocess.Popen(['taskset', '-c', cpus, 'bash', '.ci/run'], cwd=clone, env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        for line in process.stdout:
            out.write(f'[{(time.monotonic() - start) / 60:6.2f}] '.encode() + line)
        status = process.wait()
    return time.monotonic() - start, status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--skip-ci', action='store_true')
    parser.add_argument('--ci', choices=('cold', 'warm', 'both'), default='both')
    parser.add_argument('--cache')
    parser.add_argument('--cpus', default='0,1')
    options = parser.parse_args()

    subprocess.run([os.path.join(ROOT, 'scripts/build')], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    no_op = [timed([os.path.join(ROOT, 'scripts/build')], cwd=ROOT) for _ in range(options.runs)]
    print(f'no-op scripts/build: median {statistics.median(no_op):.2f} s (goal <= 3 s)', flush=True)

    with tempfile.TemporaryDirectory(prefix='zarn-run-bench-') as home:
        environment = {key: value for key, value in os.environ.items()
                       if key not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        environment.update(HOME=home, XDG_DATA_HOME=f'{home}/.local/share', XDG_CONFIG_HOME=f'{home}/.config',
                           ZARN_V91_DATA_ROOT=f'{home}/data', ZARN_V91_DESKTOP_DATA_ROOT=f'{home}/desktop',
                           ZARN_V91_PROJECTS_ROOT=f'{home}/projects', ZARN_V91_EXAMPLES_ROOT=f'{home}/examples')
        to_address = [time_to_address(environment) for _ in range(options.runs)]
    print(f'scripts/run --headless to its address: median {statistics.median(to_address):.2f} s (goal <= 5 s)',
          flush=True)

    if options.skip_ci:
        return
    work = tempfile.mkdtemp(prefix='zarn-ci-bench-')
    cache = options.cache or os.path.join(work, 'ccache')
    for name, goal in (('cold', 45), ('warm', 10)):
        if options.ci not in (name, 'both'):
            continue
        clone = os.path.join(work, f'clone-{name}')
        seconds, status = ci_run(clone, options.cpus, cache, os.path.join(work, f'ci-{name}.log'))
        print(f'CI=true .ci/run on processors {options.cpus}, {name} compiler cache: {seconds / 60:.1f} min, '
              f'exit {status} (goal <= {goal} min)', flush=True)
        shutil.rmtree(clone, ignore_errors=True)
    print(f'logs in {work}')


if __name__ == '__main__':
    sys.exit(main())
