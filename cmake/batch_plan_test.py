#!/usr/bin/env python3
"""The batch plan on small files: files whose file-local names could meet are kept apart."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import batch_plan  # noqa: E402

QUOTE_A = "namespace zarn::a {\nnamespace {\nstd::string quote(std::string_view t) { return {}; }\n}\n}\n"
QUOTE_B = "namespace zarn::a {\nnamespace {\nstd::string quote(const std::string& t) { return t; }\n}\n}\n"
CALLS_OUTER_QUOTE = "namespace zarn::a {\nstd::string shown(const std::string& t) { return quote(t); }\n}\n"
FS_ALIAS = "namespace zarn::platform::serial {\nnamespace fs = std::filesystem;\nvoid f(fs::path);\n}\n"
USES_PLATFORM_FS = "namespace zarn::platform::serial {\nvoid g() { fs::Fd handle(0); }\n}\n"
MEMBER_USING = "namespace zarn::records {\nusing json::member;\nauto r = member<&X::y>(\"y\");\n}\n"
PLAIN = "namespace zarn::b {{\nint plain_{n}() {{ return {n}; }}\n}}\n"


class BatchPlanTest(unittest.TestCase):
    def plan(self, *texts):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for number, text in enumerate(texts):
                path = pathlib.Path(folder, f"f{number}.cpp")
                path.write_text(text)
                paths.append(str(path))
            names = {path: f"f{number}" for number, path in enumerate(paths)}
            return [[names[path] for path in batch] for batch in batch_plan.plan(paths, batch_plan.Facts())]

    def test_files_whose_names_could_meet_are_apart(self):
        cases = {
            "the same helper in two files": (QUOTE_A, QUOTE_B),
            "a helper another file calls by its name from elsewhere": (QUOTE_A, CALLS_OUTER_QUOTE),
            "a namespace alias hiding a namespace another file means": (FS_ALIAS, USES_PLATFORM_FS),
            "a namespace-scope constant": ("namespace n {\nconstexpr int k_limit = 1;\n}\n",
                                           "namespace n {\nconstexpr int k_limit = 2;\n}\n"),
            "an enumerator": ("namespace {\nenum Kind { alpha, beta };\n}\n", "int beta() { return 1; }\n"),
            "a static function": ("static int twice(int x) { return 2 * x; }\n",
                                  "int twice(long x);\nint y = twice(1L);\n"),
            "a template helper": ("namespace {\ntemplate <typename T>\nT clamp_to(T v) { return v; }\n}\n",
                                  "auto z = clamp_to(1);\n"),
        }
        for name, texts in cases.items():
            with self.subTest(name):
                self.assertEqual(self.plan(*texts), [])

    def test_files_that_leak_to_the_files_after_them_stay_alone(self):
        for leak in ("using namespace std::chrono;\n", "#define WIDTH 8\n"):
            with self.subTest(leak):
                self.assertEqual(self.plan(leak, PLAIN.format(n=1), PLAIN.format(n=2)), [["f1", "f2"]])

    def test_files_that_cannot_meet_share_a_batch(self):
        cases = {
            "names of their own": (QUOTE_A, PLAIN.format(n=1)),
            "the same using-declaration": (MEMBER_USING, MEMBER_USING.replace("y", "z")),
            "the same namespace alias": (FS_ALIAS, FS_ALIAS.replace("f(", "h(")),
            "literals brought in": ("using namespace std::chrono_literals;\nauto t = 1s;\n", PLAIN.format(n=1)),
            "a name only in a string, a comment or a raw string": (
                QUOTE_A, 'auto s = "quote";\n// quote\nauto r = R"x(quote)x";\nint n = 1\'000;\n'),
            "a function of the named namespace, declared in a header": (
                "namespace zarn::a {\nstd::string quote(std::string_view t) { return {}; }\n}\n",
                CALLS_OUTER_QUOTE),
            "a test's definition": ("TEST(Suite, One) { EXPECT_TRUE(true); }\n",
                                    "TEST(Suite, Two) { EXPECT_TRUE(true); }\n"),
        }
        for name, texts in cases.items():
            with self.subTest(name):
                self.assertEqual(self.plan(*texts), [["f0", "f1"]])

    def test_a_batch_holds_at_most_eight_files_and_a_file_joins_the_first_it_can(self):
        plain = [PLAIN.format(n=n) for n in range(10)]
        self.assertEqual(self.plan(*plain), [[f"f{n}" for n in range(8)], ["f8", "f9"]])
        self.assertEqual(self.plan(QUOTE_A, QUOTE_B, PLAIN.format(n=1), PLAIN.format(n=2)),
                         [["f0", "f2", "f3"]])


if __name__ == "__main__":
    unittest.main()
