#!/usr/bin/env python3
"""Tests of check_compile_commands.py on small trees."""
import json
import tempfile
import unittest
from pathlib import Path

from check_compile_commands import missing


def make_tree(root, files, entries):
    for name in files:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text("")
    build = root / "build"
    build.mkdir()
    (build / "compile_commands.json").write_text(json.dumps(entries))
    return build


class MissingEntries(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (files, entries as (directory below the root, file), expected missing)
            (["src/a.cpp", "tests/b_test.cpp", "bench/c_bench.cpp"],
             [("build", "../src/a.cpp"), ("build/tests", "../../tests/b_test.cpp"), ("build", "/ROOT/bench/c_bench.cpp")],
             []),
            (["src/a.cpp", "src/deep/er/b.cpp"], [("build", "../src/a.cpp")], ["src/deep/er/b.cpp"]),
            # A header and a file outside the checked folders need no entry.
            (["src/a.hpp", "web/x.cpp"], [], []),
            # A file built only inside another (an #include of a .cpp) has no entry of its own.
            (["src/a.cpp", "src/b.cpp"], [("build", "batch.cpp")], ["src/a.cpp", "src/b.cpp"]),
            (["tests/fixtures/core/main.cpp", "tests/fuzz/json/json_fuzz.cpp"], [], []),
        ]
        for files, entries, expected in cases:
            with self.subTest(files=files), tempfile.TemporaryDirectory() as folder:
                root = Path(folder)
                rows = [{"directory": str(root / directory), "file": file.replace("/ROOT", str(root)),
                         "command": "c++ -c"} for directory, file in entries]
                build = make_tree(root, files, rows)
                self.assertEqual(missing(root, build), expected)


if __name__ == "__main__":
    unittest.main()
