#!/usr/bin/env python3
"""Checks every #include of src/ against the layer order and the folders' declared dependencies.

A folder's static library may include only its own headers and those of the libraries its zarn_library
lists under DEPENDS (tests also TEST_DEPENDS and the test support); an executable only what it links. A
lower layer never includes a higher one. Prints one line per wrong include and ends non-zero when there
is any. Usage: check_layering.py <source root holding src/ and tests/support/>
"""

import pathlib
import re
import sys

# Rank of each layer: an include may only go to the same or a lower rank, and never across one rank.
LAYERS = {"base": 0, "platform": 1, "engine": 2, "arduino_client": 3, "cli": 3, "update_protocol": 3, "app": 4, "tools": 5}
LAYER_TEXT = "base <- platform <- engine <- arduino_client, cli, update_protocol <- app <- tools; probe stands alone"
TEST_SUPPORT = "zarn_test_support"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
TEST_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"](gtest/|gmock/|tests/)', re.MULTILINE)
CALL = re.compile(r"\b(zarn_library|add_executable|add_library|target_link_libraries|zarn_host_libraries)\s*\(")
KEYWORDS = {"SOURCES", "DEPENDS", "TESTS", "TEST_DEPENDS"}
VISIBILITY = {"PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "OBJECT"}


class Target:
    def __init__(self, name, folder, library):
        self.name = name
        self.folder = folder
        self.library = library  # a zarn_library, the folder's own
        self.sources = []
        self.tests = []
        self.depends = set()
        self.test_depends = set()


def call_arguments(text, start):
    """The words of the CMake call whose "(" ends at `start`, comments dropped."""
    depth, end = 1, start
    while depth:
        depth += {"(": 1, ")": -1}.get(text[end], 0)
        end += 1
    body = re.sub(r"#[^\n]*", "", text[start:end - 1])
    return [word.strip('"') for word in body.split()]


def read_targets(root):
    targets = {}
    support = root / "tests/support/CMakeLists.txt"
    for cmake in sorted((root / "src").rglob("CMakeLists.txt")) + ([support] if support.exists() else []):
        folder = cmake.parent.relative_to(root).as_posix()
        text = cmake.read_text()
        for call in CALL.finditer(text):
            words = call_arguments(text, call.end())
            kind, name, rest = call.group(1), words[0], words[1:]
            if kind in ("target_link_libraries", "zarn_host_libraries"):
                if name in targets:
                    targets[name].depends.update(w for w in rest if w not in VISIBILITY)
                continue
            target = targets.setdefault(name, Target(name, folder, kind == "zarn_library"))
            if kind == "zarn_library":
                section = "SOURCES"
                for word in rest:
                    if word in KEYWORDS:
                        section = word
                    elif section == "SOURCES":
                        target.sources.append(word)
                    elif section == "DEPENDS":
                        target.depends.add(word)
                    elif section == "TESTS":
                        target.tests.append(word)
                    else:
                        target.test_depends.add(word)
            else:
                target.sources += [w for w in rest if w not in VISIBILITY]
    return targets


def owners(targets):
    """Which target each file belongs to, and whether it is a test file."""
    owned = {}
    # A header beside a source file belongs to that file's target, a folder's library before the rest.
    for target in sorted(targets.values(), key=lambda t: not t.library):
        for source in target.sources:
            if "${" not in source:
                owned[f"{target.folder}/{source}"] = (target, False)
                header = f"{target.folder}/{source.rsplit('.', 1)[0]}.hpp"
                owned.setdefault(header, (target, False))
        for test in target.tests:
            owned[f"{target.folder}/{test}"] = (target, True)
    return owned


def folder_library(targets, folder):
    # Executables and helper libraries claim only their own files; the rest is the folder library's, and
    # a header-only helper of the test support is part of the support every test links.
    if folder == "tests/support":
        return targets.get(TEST_SUPPORT)
    return next((t for t in targets.values() if t.folder == folder and t.library), None)


def layer_of(path):
    first = path.split("/")[0]
    return first if first in LAYERS or first == "probe" else None


def check(root):
    targets = read_targets(root)
    owned = owners(targets)
    problems = []
    files = sorted(p for p in (root / "src").rglob("*") if p.suffix in {".cpp", ".hpp", ".in"})
    texts = {p.relative_to(root).as_posix(): p.read_text(errors="replace") for p in files}
    # Headers that pull in test code, or another such header, are test helpers: only tests may include them.
    helpers = {name for name, text in texts.items() if name.endswith(".hpp") and TEST_INCLUDE.search(text)}
    while True:
        more = {name for name, text in texts.items() if name.endswith(".hpp") and name not in helpers and
                any("src/" + included in helpers for included in INCLUDE.findall(text))}
        if not more:
            break
        helpers |= more
    for relative, text in texts.items():
        folder = relative.rsplit("/", 1)[0]
        target, is_test = owned.get(relative, (None, False))
        if target is None and relative.endswith(".cpp"):
            problems.append(f"{relative}: belongs to no target of its folder's CMakeLists.txt")
            continue
        target = target or folder_library(targets, folder)
        if target is None:
            problems.append(f"{relative}: its folder declares no library")
            continue
        is_test = is_test or relative in helpers
        allowed = {target.name} | target.depends
        if is_test:
            allowed |= target.test_depends | {TEST_SUPPORT}
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{relative}:{line}: includes {included}"
            included_path = included if included.startswith("tests/") else "src/" + included
            if included.startswith("tests/") or included_path in helpers:
                if not is_test:
                    problems.append(f"{where}, a test file, outside the tests")
                    continue
            if not included.startswith("tests/"):
                own, other = layer_of(relative.removeprefix("src/")), layer_of(included)
                if other is None:
                    continue
                if own == "probe" or other == "probe":
                    if own != other:
                        problems.append(f"{where}: probe stands alone ({LAYER_TEXT})")
                    continue
                if LAYERS[other] > LAYERS[own] or (LAYERS[other] == LAYERS[own] and own != other):
                    problems.append(f"{where}: {own} may not include {other} ({LAYER_TEXT})")
                    continue
            included_folder = included_path.rsplit("/", 1)[0]
            if included_folder == folder:
                continue
            owner, _ = owned.get(included_path, (None, False))
            owner = owner or folder_library(targets, included_folder)
            if owner is None:
                problems.append(f"{where}, which no target of {included_folder} holds")
            elif owner.name not in allowed:
                problems.append(f"{where} of {owner.name}, which {target.name} does not declare")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layering")
        return 1
    print("layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
