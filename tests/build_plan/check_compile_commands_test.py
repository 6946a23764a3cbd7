#!/usr/bin/env python3
"""Tests of check_compile_commands.py on small trees."""
import json
import subprocess
import tempfile
import unittest
from pathlib import Path

from check_compile_commands import missing


def make_tree(root, files, entries, fuzz_entries=None):
    for name in files:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text("")
    build = root / "build"
    build.mkdir()
    (build / "compile_commands.json").write_text(json.dumps(entries))
    if fuzz_entries is not None:
        (build / "fuzz").mkdir()
        (build / "fuzz" / "compile_commands.json").write_text(json.dumps(fuzz_entries))
    return build


def rows_of(root, entries):
    return [{"directory": str(root / directory), "file": file.replace("/ROOT", str(root)), "command": "c++ -c"}
            for directory, file in entries]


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
            (["tests/fixtures/core/main.cpp"], [], []),
        ]
        for files, entries, expected in cases:
            with self.subTest(files=files), tempfile.TemporaryDirectory() as folder:
                root = Path(folder)
                build = make_tree(root, files, rows_of(root, entries))
                self.assertEqual(missing(root, build), expected)

    def test_fuzz_targets_need_the_fuzz_database(self):
        files = ["src/a.cpp", "tests/fuzz/json/json_fuzz.cpp", "tests/fuzz/archive/archive_fuzz.cpp"]
        cases = [
            # (entries of the fuzz build's database, or None for no database, expected missing)
            (None, ["tests/fuzz/archive/archive_fuzz.cpp", "tests/fuzz/json/json_fuzz.cpp"]),
            ([("", "/ROOT/tests/fuzz/json/json_fuzz.cpp")], ["tests/fuzz/archive/archive_fuzz.cpp"]),
            ([("", "/ROOT/tests/fuzz/json/json_fuzz.cpp"), ("", "/ROOT/tests/fuzz/archive/archive_fuzz.cpp")], []),
        ]
        for fuzz_entries, expected in cases:
            with self.subTest(fuzz_entries=fuzz_entries), tempfile.TemporaryDirectory() as folder:
                root = Path(folder)
                build = make_tree(root, files, rows_of(root, [("build", "../src/a.cpp")]),
                                  None if fuzz_entries is None else rows_of(root, fuzz_entries))
                self.assertEqual(missing(root, build), expected)

    def test_the_fuzz_script_lists_both_harnesses(self):
        repository = Path(__file__).resolve().parents[2]
        with tempfile.TemporaryDirectory() as folder:
            build = Path(folder)
            (build / "compile_commands.json").write_text("[]")
            subprocess.run([str(repository / "scripts" / "fuzz"), "database", str(build)], check=True)
            entries = json.loads((build / "fuzz" / "compile_commands.json").read_text())
            files = {Path(entry["file"]).relative_to(repository).as_posix() for entry in entries}
            self.assertTrue({"tests/fuzz/json/json_fuzz.cpp", "tests/fuzz/archive/archive_fuzz.cpp"} <= files)
            for entry in entries:
                self.assertEqual(entry["arguments"][0], "clang++")
                self.assertIn("-fsanitize=fuzzer-no-link,address,undefined", entry["arguments"])


if __name__ == "__main__":
    unittest.main()
