#!/usr/bin/env python3
"""Writes ZIPs shaped like the release ZIPs of the five real libraries the compile benchmarks name
(grbl, ArduinoJson, DallasTemperature with OneWire, Adafruit NeoPixel), for a machine that has none.

Usage: bench/stand_in_library_zips.py OUT_DIR

Each ZIP holds one top folder as its project ships it (grbl's library one level deeper), the library's
metadata, sources in its real layout (a header-only src tree, a firmware of many C files in the flat
layout, two flat libraries where one depends on the other, a library with per-architecture sources),
documents and the example the benchmarks build. The contents are our own: sized like the real ones,
they stand in for their shape and size, not for their code.
"""

import os
import sys
import tempfile
import zipfile

from library_folders import padded_source, write, write_documents, write_properties


def write_json(folder):
    library = os.path.join(folder, "ArduinoJson")
    write_properties(library, "ArduinoJson")
    includes = []
    for part in range(170):
        area = ("Document", "Variant", "Memory", "Numbers", "Strings", "Serialization")[part % 6]
        name = f"ArduinoJson/{area}/Part{part:03d}.hpp"
        write(os.path.join(library, "src", name), padded_source(f"json_{part}", 290, header=True))
        includes.append(f'#include "{name}"\n')
    write(os.path.join(library, "src", "ArduinoJson.h"),
          "#pragma once\n" + "".join(includes) + "inline long json_checksum(long x) { return x * 31 + 7; }\n")
    write(os.path.join(library, "examples", "JsonGeneratorExample", "JsonGeneratorExample.ino"),
          "#include <ArduinoJson.h>\nvoid setup() { Serial.begin(9600); Serial.println(json_checksum(millis())); }\n"
          "void loop() {}\n")
    write_documents(library, "ArduinoJson")


def write_grbl(folder):
    library = os.path.join(folder, "grbl-stand-in", "grbl")
    calls = []
    for part in range(22):
        write(os.path.join(library, f"module{part:02d}.c"),
              padded_source(f"grbl_{part}", 500) + f"int grbl_step_{part}(int x) {{ return x + {part}; }}\n")
        write(os.path.join(library, f"module{part:02d}.h"), padded_source(f"grbl_{part}", 120, True)
              + f"int grbl_step_{part}(int x);\n")
        calls.append(f"grbl_step_{part}(")
    write(os.path.join(library, "grbl.h"), "#pragma once\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
          + "".join(f'#include "module{part:02d}.h"\n' for part in range(22)) + "#ifdef __cplusplus\n}\n#endif\n")
    write(os.path.join(library, "examples", "grblUpload", "grblUpload.ino"),
          "#include <grbl.h>\nvoid setup() { Serial.begin(9600); Serial.println("
          + "".join(calls) + "1" + ")" * len(calls) + "); }\nvoid loop() {}\n")
    write(os.path.join(folder, "grbl-stand-in", "doc", "settings.md"), "A setting of the firmware.\n" * 400)


def write_one_wire(folder):
    library = os.path.join(folder, "OneWire")
    write_properties(library, "OneWire")
    write(os.path.join(library, "OneWire.cpp"),
          padded_source("one_wire", 600) + '#include "OneWire.h"\nint one_wire_reset(int pin) { return pin & 1; }\n')
    write(os.path.join(library, "OneWire.h"), padded_source("one_wire", 150, True) + "int one_wire_reset(int pin);\n")
    write(os.path.join(library, "util", "OneWire_direct_gpio.h"), padded_source("gpio", 200, True))
    write_documents(library, "OneWire")


def write_temperature(folder):
    library = os.path.join(folder, "DallasTemperature")
    write_properties(library, "DallasTemperature", "depends=OneWire\n")
    write(os.path.join(library, "DallasTemperature.cpp"), padded_source("temperature", 1000)
          + '#include "DallasTemperature.h"\nint temperature_read(int pin) { return one_wire_reset(pin) + 20; }\n')
    write(os.path.join(library, "DallasTemperature.h"), padded_source("temperature", 250, True)
          + "#include <OneWire.h>\nint temperature_read(int pin);\n")
    write(os.path.join(library, "examples", "Simple", "Simple.ino"),
          "#include <OneWire.h>\n#include <DallasTemperature.h>\n"
          "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(temperature_read(2)); delay(750); }\n")
    write_documents(library, "DallasTemperature")


def write_pixel(folder):
    library = os.path.join(folder, "Adafruit_NeoPixel")
    write_properties(library, "Adafruit NeoPixel")
    for part, name in enumerate(("Adafruit_NeoPixel.cpp", "esp.c", "esp8266.c", "kendyte_k210.c", "rp2040.c")):
        write(os.path.join(library, name), padded_source(f"pixel_{part}", 1200))
    with open(os.path.join(library, "Adafruit_NeoPixel.cpp"), "a", encoding="utf-8") as file:
        file.write('#include "Adafruit_NeoPixel.h"\nint pixel_show(int count) { return count * 3; }\n')
    write(os.path.join(library, "Adafruit_NeoPixel.h"), padded_source("pixel", 400, True) + "int pixel_show(int count);\n")
    write(os.path.join(library, "examples", "simple", "simple.ino"),
          "#include <Adafruit_NeoPixel.h>\nvoid setup() { Serial.begin(9600); }\n"
          "void loop() { Serial.println(pixel_show(16)); delay(500); }\n")
    write_documents(library, "Adafruit_NeoPixel")


def zip_folder(folder, top, archive):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for parent, _, files in os.walk(os.path.join(folder, top)):
            for name in sorted(files):
                path = os.path.join(parent, name)
                out.write(path, os.path.relpath(path, folder))


def write_stand_in_zips(out):
    """Writes the stand-in ZIPs into the folder `out`; the paths written."""
    os.makedirs(out, exist_ok=True)
    written = []
    with tempfile.TemporaryDirectory(prefix="zarn-stand-in-libraries-") as folder:
        for writer, top in ((write_json, "ArduinoJson"), (write_grbl, "grbl-stand-in"), (write_one_wire, "OneWire"),
                            (write_temperature, "DallasTemperature"), (write_pixel, "Adafruit_NeoPixel")):
            writer(folder)
            written.append(os.path.join(out, top + ".zip"))
            zip_folder(folder, top, written[-1])
    return written


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for path in write_stand_in_zips(sys.argv[1]):
        print(f"wrote {path}")


if __name__ == "__main__":
    main()
