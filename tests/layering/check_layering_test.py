#!/usr/bin/env python3
"""The layering check on small source trees: each wrong include is reported, right ones pass."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_layering  # noqa: E402

# Two base folders and one engine folder that declares only base_text.
TREE = {
    "src/base/text/CMakeLists.txt": "zarn_library(base_text SOURCES text.cpp TESTS text_test.cpp)",
    "src/base/text/text.hpp": "",
    "src/base/text/text.cpp": '#include "base/text/text.hpp"\n',
    "src/base/hash/CMakeLists.txt": "zarn_library(base_hash SOURCES hash.cpp)",
    "src/base/hash/hash.hpp": "",
    "src/base/hash/hash.cpp": "",
    "src/engine/board/CMakeLists.txt": (
        "zarn_library(engine_board\n  SOURCES board.cpp # a comment (with parentheses)\n"
        "  DEPENDS base_text fmt::fmt\n  TESTS board_test.cpp\n  TEST_DEPENDS base_hash)\n"
        "add_executable(board_tool tool.cpp)\ntarget_link_libraries(board_tool PRIVATE engine_board base_hash)\n"),
    "src/engine/board/board.hpp": '#include "base/text/text.hpp"\n#include <fmt/format.h>\n',
    "src/engine/board/board.cpp": '#include "engine/board/board.hpp"\n',
    "src/engine/board/board_test.cpp": (
        '#include "base/hash/hash.hpp"\n#include "engine/board/board_for_tests.hpp"\n'
        '#include "tests/support/test_support.hpp"\n#include "tests/support/header_only.hpp"\n'),
    "src/engine/board/tool.cpp": '#include "base/hash/hash.hpp"\n',
    "src/engine/board/board_for_tests.hpp": '#include "tests/support/test_support.hpp"\n',
    "src/probe/CMakeLists.txt": "zarn_library(probe_code SOURCES code.cpp)",
    "src/probe/code.cpp": "",
    "tests/support/CMakeLists.txt": "add_library(zarn_test_support STATIC test_support.cpp)",
    "tests/support/header_only.hpp": "",
}


def problems_with(changes):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for name, text in {**TREE, **changes}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        return check_layering.check(root)


class CheckLayering(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        self.assertEqual(problems_with({}), [])

    def test_each_wrong_include_is_named(self):
        cases = [
            ("src/base/text/text.cpp", '#include "engine/board/board.hpp"',
             "src/base/text/text.cpp:1: includes engine/board/board.hpp: base may not include engine"),
            ("src/engine/board/board.cpp", '#include "engine/board/board.hpp"\n#include "base/hash/hash.hpp"',
             "src/engine/board/board.cpp:2: includes base/hash/hash.hpp of base_hash, "
             "which engine_board does not declare"),
            ("src/engine/board/board.cpp", '#include "tests/support/test_support.hpp"',
             "src/engine/board/board.cpp:1: includes tests/support/test_support.hpp, a test file, outside"),
            ("src/engine/board/board.cpp", '#include "engine/board/board_for_tests.hpp"',
             "src/engine/board/board.cpp:1: includes engine/board/board_for_tests.hpp, a test file, outside"),
            ("src/probe/code.cpp", '#include "base/text/text.hpp"',
             "src/probe/code.cpp:1: includes base/text/text.hpp: probe stands alone"),
            ("src/base/text/text.cpp", '#include "base/nothing/none.hpp"',
             "src/base/text/text.cpp:1: includes base/nothing/none.hpp, which no target of src/base/nothing holds"),
            ("src/engine/board/stray.cpp", "", "src/engine/board/stray.cpp: belongs to no target"),
        ]
        for file, text, expected in cases:
            with self.subTest(expected):
                found = problems_with({file: text})
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(expected), found[0])


if __name__ == "__main__":
    unittest.main()
