#!/usr/bin/env python3
"""Checks scripts/make-esp32-fixture-package: the same archives on every run, a core that our arduino-cli
installs from the index over file:// (no other index is reached), and a sketch that the installed fixture
core builds with its stand-in tools into the ESP32 images, each tool call logged.

Usage: make_esp32_fixture_package_test.py BUILD_DIR (for BUILD_DIR/bin/arduino-cli)."""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))

import required_tools  # noqa: E402

PACKAGER = os.path.join(REPO, "scripts", "make-esp32-fixture-package")
INDEX_NAME = "package_zarn_esp32_fixture_index.json"
BUILD_DIR = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(REPO, "build")
SKETCH = """void setup() {}

void loop() {
  delay(100);
}
"""


def missing_requirements():
    missing = [tool for tool in ("arduino-ctags", "dpkg") if shutil.which(tool) is None]
    if not os.path.exists(os.path.join(BUILD_DIR, "bin", "arduino-cli")):
        missing.append("arduino-cli (build it first)")
    return missing


def archive_bytes(folder):
    names = sorted(name for name in os.listdir(folder) if name.endswith(".tar.gz") or name.endswith(".json"))
    result = {}
    for name in names:
        with open(os.path.join(folder, name), "rb") as stream:
            result[name] = stream.read()
    return result


class FixtureEsp32PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        required_tools.require(missing_requirements())
        cls.temp = tempfile.TemporaryDirectory(prefix="zarn-esp32-package-")
        cls.index_dir = os.path.join(cls.temp.name, "index")
        subprocess.run([PACKAGER, cls.index_dir], check=True, stdout=subprocess.DEVNULL)
        cls.root = os.path.join(cls.temp.name, "root")
        cls.config = os.path.join(cls.temp.name, "arduino-cli.yaml")
        index_url = "file://" + os.path.join(cls.index_dir, INDEX_NAME)
        with open(cls.config, "w", encoding="utf-8") as stream:
            stream.write(f'board_manager:\n  main_index_url: ""\n  additional_urls:\n    - {index_url}\n'
                         f"directories:\n  data: {cls.root}\n  downloads: {cls.root}/cache\n"
                         f"  user: {cls.temp.name}/user\n")
        # A PATH holding ctags and the system's programs proves the packaged tools find each other.
        cls.path = os.path.join(cls.temp.name, "path")
        os.makedirs(cls.path)
        os.symlink(shutil.which("arduino-ctags"), os.path.join(cls.path, "ctags"))

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def cli(self, *arguments, environment=None):
        return subprocess.run(
            [os.path.join(BUILD_DIR, "bin", "arduino-cli"), "--config-file", self.config, *arguments],
            capture_output=True, text=True, check=False,
            env={"PATH": f"{self.path}:/usr/bin:/bin", "HOME": self.temp.name, **(environment or {})})

    def test_a_second_run_writes_the_same_index_and_archives(self):
        again = os.path.join(self.temp.name, "again")
        subprocess.run([PACKAGER, again], check=True, stdout=subprocess.DEVNULL)
        self.assertEqual(archive_bytes(again), archive_bytes(self.index_dir))

    def test_the_core_installs_with_our_cli_and_builds_a_sketch_with_its_stand_in_tools(self):
        for arguments in (("core", "update-index"), ("core", "install", "esp32:esp32@3.3.6")):
            with self.subTest(arguments=arguments):
                result = self.cli(*arguments)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        listed = self.cli("board", "listall", "--format", "json")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        boards = {board["fqbn"]: board["name"] for board in json.loads(listed.stdout)["boards"]}
        self.assertEqual(boards, {"esp32:esp32:esp32": "ESP32 Dev Module (fixture)"})
        compiler = os.path.join(self.root, "packages", "esp32", "tools", "esp-x32", "2511", "bin",
                                "xtensa-esp32-elf-g++")
        self.assertTrue(os.stat(compiler).st_mode & stat.S_IXUSR, "the stand-ins stay executable")

        sketch = os.path.join(self.temp.name, "Fixture")
        os.makedirs(sketch)
        with open(os.path.join(sketch, "Fixture.ino"), "w", encoding="utf-8") as stream:
            stream.write(SKETCH)
        build = os.path.join(self.temp.name, "build")
        calls = os.path.join(self.temp.name, "calls.log")
        result = self.cli("compile", "-b", "esp32:esp32:esp32", "--build-path", build, sketch,
                          environment={"ZARN_FIXTURE_CALLS_LOG": calls})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for name in ("Fixture.ino.bin", "Fixture.ino.merged.bin", "Fixture.ino.bootloader.bin", "flash_args"):
            self.assertTrue(os.path.isfile(os.path.join(build, name)), name)
        with open(calls, encoding="utf-8") as stream:
            tools = {line.split(" ", 1)[0] for line in stream}
        self.assertTrue({"xtensa-esp32-elf-g++", "standin-ld", "standin-image", "standin-size"} <= tools, tools)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
