#!/usr/bin/env python3
"""Checks scripts/make-samd-package: archives of plain entries holding only the Cortex-M0+ runtime,
and a sketch built for the fixture SAMD core by our arduino-cli from the unpacked package, laid out
as the Arduino CLI lays it out (the variant object beside core.a, not inside it).

Usage: make_samd_package_test.py BUILD_DIR (for BUILD_DIR/bin/arduino-cli)."""

import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "fixtures", "samd_root"))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))

import make_samd_root  # noqa: E402
import required_tools  # noqa: E402

BUILD_DIR = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(REPO, "build")
SKETCH = """#include <Arduino.h>

void setup() {
  pinMode(LED_BUILTIN, OUTPUT);
}

void loop() {
  digitalWrite(LED_BUILTIN, HIGH);
  delay(250);
  digitalWrite(LED_BUILTIN, LOW);
  delay(250);
}
"""


def missing_requirements():
    missing = [tool for tool in ("arm-none-eabi-gcc", "arm-none-eabi-ar", "arduino-ctags") if shutil.which(tool) is None]
    if not os.path.exists(os.path.join(BUILD_DIR, "bin", "arduino-cli")):
        missing.append("arduino-cli (build it first)")
    return missing


class FixtureSamdPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        required_tools.require(missing_requirements())
        cls.temp = tempfile.TemporaryDirectory(prefix="zarn-samd-package-")
        cls.out = os.path.join(cls.temp.name, "fixture")
        make_samd_root.prepare_fixture(cls.out)
        cls.index_dir = os.path.join(cls.out, "index")
        cls.root = os.path.join(cls.out, "root")

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_archives_hold_plain_entries_and_only_the_cortex_m0plus_runtime(self):
        archives = [name for name in os.listdir(self.index_dir) if name.endswith(".tar.gz")]
        self.assertEqual(len(archives), 3)
        multilib_folders = ("lib/gcc/arm-none-eabi/12.2.1/", "lib/arm-none-eabi/lib/")
        for name in archives:
            with self.subTest(archive=name), tarfile.open(os.path.join(self.index_dir, name)) as archive:
                for member in archive.getmembers():
                    self.assertTrue(member.isfile() or member.isdir(), member.name)
                    self.assertNotIn("..", member.name.split("/"), member.name)
                    relative = member.name.split("/", 1)[1] if "/" in member.name else ""
                    for folder in multilib_folders:
                        rest = relative[len(folder):] if relative.startswith(folder) else None
                        if member.isfile() and rest and rest.endswith((".a", ".o")):
                            self.assertTrue(rest.startswith("thumb/v6-m/nofp/"), member.name)

    def test_our_cli_builds_a_sketch_for_the_fixture_samd_core_as_the_arduino_cli_does(self):
        sketch_folder = os.path.join(self.temp.name, "Blink")
        os.makedirs(sketch_folder)
        with open(os.path.join(sketch_folder, "Blink.ino"), "w", encoding="utf-8") as stream:
            stream.write(SKETCH)
        config = os.path.join(self.temp.name, "arduino-cli.yaml")
        with open(config, "w", encoding="utf-8") as stream:
            stream.write(f"directories:\n  data: {self.root}\n  user: {self.temp.name}/user\n")
        build = os.path.join(self.temp.name, "build")
        # A PATH holding only ctags proves the packaged programs find each other without the host's copies.
        path = os.path.join(self.temp.name, "path")
        os.makedirs(path, exist_ok=True)
        if not os.path.exists(os.path.join(path, "ctags")):
            os.symlink(shutil.which("arduino-ctags") or shutil.which("ctags"), os.path.join(path, "ctags"))
        result = subprocess.run(
            [os.path.join(BUILD_DIR, "bin", "arduino-cli"), "--config-file", config, "compile", "-b",
             "arduino:samd:mkrzero", "--build-path", build, sketch_folder],
            capture_output=True, text=True, env={"PATH": path, "HOME": self.temp.name}, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"Sketch uses \d+ bytes")

        members = subprocess.run(["arm-none-eabi-ar", "t", os.path.join(build, "core", "core.a")],
                                 capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(sorted(members), ["main.cpp.o", "startup.c.o", "wiring.c.o"])
        self.assertTrue(os.path.isfile(os.path.join(build, "core", "variant.cpp.o")))
        # The image starts with the vector table: the stack top at the end of RAM, then the reset entry.
        with open(os.path.join(build, "Blink.ino.bin"), "rb") as stream:
            stack_top, reset = struct.unpack("<II", stream.read(8))
        self.assertEqual(stack_top, 0x20008000)
        self.assertEqual(reset & 1, 1, "a Thumb entry")
        self.assertGreater(reset, 0x2000)
        with open(os.path.join(build, "Blink.ino.hex"), encoding="ascii") as stream:
            self.assertEqual(stream.read().splitlines()[-1], ":00000001FF")


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
