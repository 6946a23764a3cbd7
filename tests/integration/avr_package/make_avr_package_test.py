#!/usr/bin/env python3
"""Checks scripts/make-avr-package: the index, the archives, and a sketch built with the packaged
toolchain from the packaged core's own recipes, run in simavr."""

import concurrent.futures
import functools
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))

import required_tools  # noqa: E402

SCRIPT = os.path.join(REPO, "scripts", "make-avr-package")
INDEX_NAME = "package_zarn_avr_index.json"
DEBIAN_PACKAGES = ("gcc-avr", "binutils-avr", "avr-libc", "avrdude", "arduino-core-avr")
GREETING = "zarn avr package: hello"

SKETCH = r"""
#include <Arduino.h>
#include <avr/sleep.h>

void setup() {
    Serial.begin(115200);
    Serial.println(F("zarn avr package: hello"));
    Serial.println(String(2.5f, 2));  // WString's float path needs DECIMAL_DIG
    Serial.flush();
    cli();
    sleep_enable();
    sleep_cpu();  // sleeping with interrupts off ends the simulation
}

void loop() {}
"""

# Paths of the host's own toolchain that a relocated build must never touch.
HOST_TOOLCHAIN = re.compile(r"/usr/lib/gcc/avr|/usr/lib/avr|/usr/bin/avr-")


def missing_requirements():
    missing = [tool for tool in ("dpkg-query", "simavr") if shutil.which(tool) is None]
    for package in DEBIAN_PACKAGES:
        status = subprocess.run(
            ["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True, check=False
        )
        if "install ok installed" not in status.stdout:
            missing.append(package)
    return missing


def reject_duplicate_keys(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate keys in {keys}")
    return dict(pairs)


def sha256_of(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def read_properties(path):
    properties = {}
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                properties[key.strip()] = value.strip()
    return properties


def expand(text, properties):
    for _ in range(20):
        expanded = re.sub(r"\{([^{}]+)\}", lambda m: properties.get(m.group(1), m.group(0)), text)
        if expanded == text:
            break
        text = expanded
    unresolved = re.findall(r"\{[^{}]+\}", text)
    if unresolved:
        raise AssertionError(f"unresolved placeholders {unresolved} in {text}")
    return text


def extract_stripped(archive_path, destination):
    """Unpacks an archive whose entries are all plain, dropping its single root folder."""
    with tarfile.open(archive_path) as archive:
        for member in archive.getmembers():
            relative = member.name.split("/", 1)[1] if "/" in member.name.rstrip("/") else ""
            target = os.path.join(destination, relative)
            if member.isdir():
                os.makedirs(target, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with archive.extractfile(member) as source, open(target, "wb") as sink:
                shutil.copyfileobj(source, sink)
            os.chmod(target, member.mode)


class MakeAvrPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        required_tools.require(missing_requirements())
        cls.temp = tempfile.TemporaryDirectory(prefix="zarn-avr-package-")
        cls.outdirs = [os.path.join(cls.temp.name, name) for name in ("first", "second")]
        # Both runs at once: the determinism check then costs no extra wall time.
        runs = [
            subprocess.Popen([SCRIPT, outdir], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            for outdir in cls.outdirs
        ]
        for run in runs:
            output = run.communicate()[0].decode()
            if run.returncode != 0:
                raise AssertionError(f"make-avr-package failed: {output}")
        cls.outdir = cls.outdirs[0]
        with open(os.path.join(cls.outdir, INDEX_NAME), encoding="utf-8") as stream:
            cls.index = json.load(stream, object_pairs_hook=reject_duplicate_keys)
        cls.package = cls.index["packages"][0]
        cls.platform = cls.package["platforms"][0]

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def archives(self):
        """(archive file name, expected root folder) of every archive the index names."""
        entries = [(self.platform["archiveFileName"], "avr")]
        for tool in self.package["tools"]:
            entries += [(system["archiveFileName"], tool["name"]) for system in tool["systems"]]
        return entries

    def tool_folder(self, root, name):
        version = next(t["version"] for t in self.package["tools"] if t["name"] == name)
        return os.path.join(root, "packages", "arduino", "tools", name, version)

    def test_index_describes_the_archives_beside_it(self):
        self.assertEqual(self.package["name"], "arduino")
        for key in ("maintainer", "websiteURL", "email", "help"):
            self.assertIn(key, self.package)
        self.assertEqual(self.platform["architecture"], "avr")
        self.assertRegex(self.platform["version"], r"^\d+\.\d+\.\d+$")
        self.assertIn({"name": "Arduino UNO"}, self.platform["boards"])
        self.assertIn({"name": "Arduino Mega or Mega 2560"}, self.platform["boards"])

        dependencies = {(d["packager"], d["name"], d["version"]) for d in self.platform["toolsDependencies"]}
        offered = {("arduino", t["name"], t["version"]) for t in self.package["tools"]}
        self.assertEqual(dependencies, offered)
        self.assertEqual({name for _, name, _ in offered}, {"avr-gcc", "avrdude"})

        described = [self.platform] + [s for t in self.package["tools"] for s in t["systems"]]
        for entry in described:
            with self.subTest(archive=entry["archiveFileName"]):
                self.assertEqual(entry["url"], entry["archiveFileName"])
                self.assertEqual(os.path.basename(entry["url"]), entry["url"])
                path = os.path.join(self.outdir, entry["archiveFileName"])
                self.assertEqual(entry["checksum"], "SHA-256:" + sha256_of(path))
                self.assertIsInstance(entry["size"], str)
                self.assertEqual(int(entry["size"]), os.path.getsize(path))
        for tool in self.package["tools"]:
            self.assertEqual([s["host"] for s in tool["systems"]], ["x86_64-linux-gnu"])

    def test_two_runs_give_identical_files(self):
        first, second = (sorted(os.listdir(d)) for d in self.outdirs)
        self.assertEqual(first, second)
        self.assertEqual(len(first), 4)
        for name in first:
            with self.subTest(file=name):
                self.assertEqual(*(sha256_of(os.path.join(d, name)) for d in self.outdirs))

    def test_archives_hold_only_plain_entries_below_one_root(self):
        for name, root in self.archives():
            with self.subTest(archive=name), tarfile.open(os.path.join(self.outdir, name)) as archive:
                names = archive.getnames()
                self.assertEqual(len(names), len(set(names)))
                for member in archive.getmembers():
                    self.assertTrue(member.isfile() or member.isdir(), member.name)
                    self.assertFalse(member.name.startswith("/"), member.name)
                    self.assertNotIn("..", member.name.split("/"), member.name)
                    self.assertNotIn("\\", member.name)
                    self.assertEqual(member.name.split("/")[0], root, member.name)
                    self.assertEqual((member.uid, member.gid, member.mtime), (0, 0, 1577836800))

    def test_platform_txt_uses_the_packaged_tools_and_the_core_fix(self):
        with tarfile.open(os.path.join(self.outdir, self.platform["archiveFileName"])) as archive:
            text = archive.extractfile("avr/platform.txt").read().decode()
        properties = dict(re.findall(r"^([^#=\s][^=]*)=(.*)$", text, re.MULTILINE))
        self.assertIn("-DDECIMAL_DIG=__DECIMAL_DIG__", properties["compiler.cpp.flags"].split())
        self.assertEqual(properties["compiler.cpp.extra_flags"], "")
        self.assertEqual(properties["compiler.path"], "{runtime.tools.avr-gcc.path}/bin/")
        self.assertEqual(properties["tools.avrdude.path"], "{runtime.tools.avrdude.path}")
        self.assertEqual(properties["tools.avrdude.cmd.path"], "{path}/bin/avrdude")
        self.assertEqual(properties["tools.avrdude.config.path"], "{path}/etc/avrdude.conf")
        self.assertEqual(properties["version"], self.platform["version"])
        for key, value in properties.items():
            if key.startswith(("compiler.", "recipe.", "tools.avrdude.")):
                self.assertNotRegex(value, r"(^|[\s\"'=])/(usr|etc)/", key)

    def test_packaged_toolchain_builds_a_sketch_that_runs_in_simavr(self):
        root = os.path.join(self.temp.name, "toolchain_root")
        platform_folder = self.install_package(root)
        build_path = os.path.join(self.temp.name, "build")
        os.makedirs(build_path)
        properties = self.uno_properties(platform_folder, root, build_path)
        sketch = os.path.join(build_path, "sketch.cpp")
        with open(sketch, "w", encoding="utf-8") as stream:
            stream.write(SKETCH)

        self.build_sketch(properties, sketch, build_path)

        simulation = subprocess.run(
            ["simavr", "-m", "atmega328p", "-f", "16000000", os.path.join(build_path, "sketch.hex")],
            capture_output=True,
            text=True,
            timeout=60,
            check=False,
        )
        self.assertIn(GREETING, simulation.stdout + simulation.stderr)
        self.assertIn("2.50", simulation.stdout + simulation.stderr)

    def test_packaged_avrdude_reads_its_own_configuration(self):
        folder = os.path.join(self.temp.name, "avrdude_root")
        avrdude = next(t for t in self.package["tools"] if t["name"] == "avrdude")
        extract_stripped(os.path.join(self.outdir, avrdude["systems"][0]["archiveFileName"]), folder)
        configuration = os.path.join(folder, "etc", "avrdude.conf")
        listing = subprocess.run(
            [os.path.join(folder, "bin", "avrdude"), "-C", configuration, "-c", "?"],
            capture_output=True,
            text=True,
            timeout=60,
            check=False,
        )
        self.assertRegex(listing.stdout + listing.stderr, r"(?m)^\s*arduino\s+=")

    def install_package(self, root):
        """Unpacks the platform and tools where an installer puts them; returns the platform folder."""
        version = self.platform["version"]
        platform_folder = os.path.join(root, "packages", "arduino", "hardware", "avr", version)
        extract_stripped(os.path.join(self.outdir, self.platform["archiveFileName"]), platform_folder)
        for tool in self.package["tools"]:
            archive = os.path.join(self.outdir, tool["systems"][0]["archiveFileName"])
            extract_stripped(archive, self.tool_folder(root, tool["name"]))
        return platform_folder

    def build_sketch(self, properties, sketch, build_path):
        """Compiles the core and the sketch, archives the core, links and writes the HEX by the recipes."""
        core_path = properties["build.core.path"]
        core_sources = [
            os.path.join(core_path, name)
            for name in sorted(os.listdir(core_path))
            if name.endswith((".c", ".cpp", ".S"))
        ]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            compile_core = functools.partial(self.compile, properties, build_path=build_path)
            core_objects = list(pool.map(compile_core, core_sources))
        # The sketch compile and the link report the programs and files they use.
        verbose_compile = dict(properties, **{"compiler.cpp.extra_flags": "-v"})
        sketch_object = self.compile(verbose_compile, sketch, build_path)
        for core_object in core_objects:
            self.run_recipe("recipe.ar.pattern", dict(properties, object_file=core_object))
        link_flags = {"object_files": f'"{sketch_object}"', "compiler.c.elf.extra_flags": "-v -Wl,-t"}
        self.run_recipe("recipe.c.combine.pattern", dict(properties, **link_flags))
        self.run_recipe("recipe.objcopy.hex.pattern", properties)

    def uno_properties(self, platform_folder, root, build_path):
        properties = read_properties(os.path.join(platform_folder, "platform.txt"))
        boards = read_properties(os.path.join(platform_folder, "boards.txt"))
        properties.update({key[4:]: value for key, value in boards.items() if key.startswith("uno.")})
        core_path = os.path.join(platform_folder, "cores", properties["build.core"])
        variant_path = os.path.join(platform_folder, "variants", properties["build.variant"])
        properties.update(
            {
                "runtime.platform.path": platform_folder,
                "runtime.hardware.path": os.path.dirname(platform_folder),
                "runtime.tools.avr-gcc.path": self.tool_folder(root, "avr-gcc"),
                "runtime.tools.avrdude.path": self.tool_folder(root, "avrdude"),
                "runtime.ide.version": "10819",
                "runtime.os": "linux",
                "build.arch": "AVR",
                "build.path": build_path,
                "build.project_name": "sketch",
                "build.core.path": core_path,
                "build.variant.path": variant_path,
                "archive_file": "core.a",
                "archive_file_path": os.path.join(build_path, "core.a"),
                "includes": f'"-I{core_path}" "-I{variant_path}"',
            }
        )
        return properties

    def compile(self, properties, source, build_path):
        recipe = {".c": "recipe.c.o.pattern", ".cpp": "recipe.cpp.o.pattern", ".S": "recipe.S.o.pattern"}
        obj = os.path.join(build_path, os.path.basename(source) + ".o")
        key = recipe[os.path.splitext(source)[1]]
        self.run_recipe(key, dict(properties, source_file=source, object_file=obj))
        return obj

    def run_recipe(self, key, properties):
        command = shlex.split(expand(properties[key], properties))
        self.assertTrue(command[0].startswith(properties["runtime.tools.avr-gcc.path"]), command[0])
        # An empty PATH proves the packaged programs find each other without the host's copies.
        result = subprocess.run(
            command, capture_output=True, text=True, env={"PATH": "/nonexistent", "LC_ALL": "C"}, check=False
        )
        self.assertEqual(result.returncode, 0, f"{key} failed: {shlex.join(command)}\n{result.stderr}")
        lines = (result.stdout + result.stderr).splitlines()
        report = "\n".join(line for line in lines if not line.startswith("Configured with:"))
        self.assertNotRegex(report, HOST_TOOLCHAIN, key)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
