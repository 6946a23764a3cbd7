#!/usr/bin/env python3
"""separate_units_test.py <source root> <scratch folder> <cmake> <ninja> [launcher...]: builds the project in
separate_units/ with the project's own CMake functions and checks that its programs behave as their files
do compiled apart and that each file has its own compile-database entry."""
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from check_compile_commands import missing

k_here = Path(__file__).resolve().parent


class SeparateUnits(unittest.TestCase):
    def test_the_programs_mean_what_their_files_do_apart(self):
        root, scratch, cmake, ninja = (sys.argv[1], Path(sys.argv[2]), sys.argv[3], sys.argv[4])
        launcher = ";".join(sys.argv[5:])
        # A fixed folder, so that the compiler cache serves the next run; emptied first.
        shutil.rmtree(scratch, ignore_errors=True)
        configure = [cmake, "-S", str(k_here / "separate_units"), "-B", str(scratch), "-G", "Ninja",
                     f"-DCMAKE_MAKE_PROGRAM={ninja}", f"-DZARN_ROOT={root}"]
        if launcher:
            configure += [f"-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}", f"-DCMAKE_C_COMPILER_LAUNCHER={launcher}"]
        for step in (configure, [cmake, "--build", str(scratch)]):
            run = subprocess.run(step, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

        tests = subprocess.run([str(scratch / "pick_test")], capture_output=True, text=True)
        self.assertEqual(tests.returncode, 0, tests.stdout + tests.stderr)
        self.assertIn("[  PASSED  ] 3 tests", tests.stdout)
        self.assertEqual(missing(k_here / "separate_units", scratch, ("",)), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
