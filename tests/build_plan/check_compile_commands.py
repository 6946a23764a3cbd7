#!/usr/bin/env python3
"""check_compile_commands.py <source root> <build dir> [folder...]: every .cpp below the given folders of the
source root (src, tests and bench by default) has its own entry in the build's compile_commands.json, so
that tools read each file with its real flags. The fuzz targets, built by the fuzz stage with clang, have
theirs in the fuzz build's own database, <build dir>/fuzz/compile_commands.json, read beside the main one.
Two kinds are nobody's: the board cores' sources among the test fixtures (built for the boards) and the
small project the build rule's test builds on its own."""
import json
import sys
from pathlib import Path

k_default_folders = ("src", "tests", "bench")
k_not_the_builds = ("tests/fixtures", "tests/build_plan/separate_units")
k_databases = ("compile_commands.json", "fuzz/compile_commands.json")


def sources(root, folders):
    found = set()
    for folder in folders:
        for path in (root / folder).rglob("*.cpp"):
            relative = path.relative_to(root).as_posix()
            if not any(relative.startswith(prefix + "/") for prefix in k_not_the_builds):
                found.add(relative)
    return found


def compiled(root, build_dir):
    entries = []
    for database in k_databases:
        if (build_dir / database).exists() or database == k_databases[0]:
            entries += json.loads((build_dir / database).read_text())
    found = set()
    for entry in entries:
        path = (Path(entry["directory"]) / entry["file"]).resolve()
        if path.is_relative_to(root):
            found.add(path.relative_to(root).as_posix())
    return found


def missing(root, build_dir, folders=k_default_folders):
    root = root.resolve()
    return sorted(sources(root, folders) - compiled(root, build_dir.resolve()))


def main(argv):
    if len(argv) < 3:
        print("usage: check_compile_commands.py <source root> <build dir> [folder...]", file=sys.stderr)
        return 2
    folders = tuple(argv[3:]) or k_default_folders
    absent = missing(Path(argv[1]), Path(argv[2]), folders)
    for path in absent:
        print(f"{path}: no entry in compile_commands.json")
    return 1 if absent else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
