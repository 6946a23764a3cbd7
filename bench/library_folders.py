"""The sketchbook library folders the app benchmarks install: none, five libraries of the size and shape
of real ones, or sixty or a hundred and fifty unused ones. Made here, since the benchmarks download nothing."""

import os

LIBRARY_FOLDERS = {"0": "no library", "5": "five real-sized libraries, 3.2 MB",
                   "60": "sixty unused libraries, 58 MB", "150": "150 unused libraries, 145 MB"}

# A file changed within the last 2 s is read again on every compile; a user's files are older.
SETTLED_SECONDS = 2.5

# An unused library's sources: 50 files of about 20 kB each.
UNUSED_LIBRARY_FILES = 50
UNUSED_LIBRARY_LINES = 400


def padded_source(prefix, lines, header=False):
    """C++ text of about 50 bytes a line: declarations in a header, definitions in a source."""
    if header:
        body = "".join(f"extern int {prefix}_{line}; // declared\n" for line in range(lines))
        return f"#pragma once\n{body}"
    return "".join(f"int {prefix}_{line} = {line}; // padding\n" for line in range(lines))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def write_properties(library, name, extra=""):
    write(os.path.join(library, "library.properties"),
          f"name={name}\nversion=1.2.3\nauthor=Bench\nmaintainer=Bench\nsentence={name} for the benchmark.\n"
          f"paragraph=Sized and shaped like a published library.\ncategory=Other\nurl=http://127.0.0.1/\n"
          f"architectures=*\n{extra}")


def write_examples(library, name, count):
    for index in range(count):
        example = f"{name}Example{index}"
        write(os.path.join(library, "examples", example, example + ".ino"),
              f"#include <{name}.h>\nvoid setup() {{ Serial.begin(9600); }}\nvoid loop() {{ delay({index}); }}\n")


def write_documents(library, name):
    write(os.path.join(library, "keywords.txt"), "".join(f"{name}Word{index}\tKEYWORD2\n" for index in range(40)))
    write(os.path.join(library, "README.md"), f"# {name}\n\n" + "A line of the library's documentation.\n" * 120)
    write(os.path.join(library, "LICENSE"), "Permission is granted to use this benchmark file.\n" * 20)


def write_real_sized_libraries(folder):
    """Five libraries shaped like the ones a user installs from their archives: a header-only library with
    a deep src tree, a firmware of many C files in the flat layout, a small flat library with a util
    folder and two that depend on each other; 3.2 MB in all."""
    json_like = os.path.join(folder, "BenchJson")
    write_properties(json_like, "BenchJson")
    write(os.path.join(json_like, "library.json"), '{"name": "BenchJson", "version": "1.2.3"}\n')
    write(os.path.join(json_like, "src", "BenchJson.h"), '#pragma once\n#include "BenchJson/Document.hpp"\n')
    for part in range(170):
        area = ("Document", "Variant", "Memory", "Numbers", "Strings", "Serialization")[part % 6]
        write(os.path.join(json_like, "src", "BenchJson", area, f"Part{part:03d}.hpp"),
              padded_source(f"bench_json_{part}", 290, header=True))
    write_examples(json_like, "BenchJson", 10)
    write_documents(json_like, "BenchJson")
    write(os.path.join(json_like, "extras", "tests", "CMakeLists.txt"), "add_executable(tests tests.cpp)\n" * 50)

    firmware = os.path.join(folder, "BenchFirmware")
    for part in range(22):
        write(os.path.join(firmware, f"module{part:02d}.c"), padded_source(f"bench_firmware_{part}", 500))
        write(os.path.join(firmware, f"module{part:02d}.h"), padded_source(f"bench_firmware_{part}", 120, True))
    write(os.path.join(firmware, "BenchFirmware.h"), '#pragma once\n#include "module00.h"\n')
    write_examples(firmware, "BenchFirmware", 1)
    write(os.path.join(firmware, "doc", "settings.md"), "A setting of the firmware.\n" * 400)

    wire = os.path.join(folder, "BenchOneWire")
    write_properties(wire, "BenchOneWire")
    write(os.path.join(wire, "BenchOneWire.cpp"), padded_source("bench_one_wire", 600))
    write(os.path.join(wire, "BenchOneWire.h"), padded_source("bench_one_wire", 150, True))
    write(os.path.join(wire, "util", "direct_gpio.h"), padded_source("bench_gpio", 200, True))
    write(os.path.join(wire, "util", "direct_regtype.h"), padded_source("bench_regtype", 40, True))
    write_examples(wire, "BenchOneWire", 3)
    write_documents(wire, "BenchOneWire")

    temperature = os.path.join(folder, "BenchTemperature")
    write_properties(temperature, "BenchTemperature", "depends=BenchOneWire\n")
    write(os.path.join(temperature, "BenchTemperature.cpp"), padded_source("bench_temperature", 1000))
    write(os.path.join(temperature, "BenchTemperature.h"), padded_source("bench_temperature", 250, True))
    write_examples(temperature, "BenchTemperature", 15)
    write_documents(temperature, "BenchTemperature")

    pixel = os.path.join(folder, "BenchPixel")
    write_properties(pixel, "BenchPixel")
    for part, name in enumerate(("BenchPixel.cpp", "esp.c", "esp8266.c", "kendyte.c", "rp2040.c", "samd.c")):
        write(os.path.join(pixel, name), padded_source(f"bench_pixel_{part}", 1200))
    write(os.path.join(pixel, "BenchPixel.h"), padded_source("bench_pixel", 400, True))
    write_examples(pixel, "BenchPixel", 8)
    write_documents(pixel, "BenchPixel")


def write_unused_libraries(folder, count):
    """`count` libraries of about 1 MB of sources each below `folder`."""
    for index in range(count):
        library = os.path.join(folder, f"BenchUnused{index:03d}")
        write_properties(library, f"BenchUnused{index:03d}")
        for part in range(UNUSED_LIBRARY_FILES):
            write(os.path.join(library, "src", f"part{part:02d}.cpp"),
                  "".join(f"int bench_unused_{index}_{part}_{line} = {line}; // padding line\n"
                          for line in range(UNUSED_LIBRARY_LINES)))


def write_library_folder(folder, kind):
    """The library folder `kind` (a key of LIBRARY_FOLDERS) below `folder`; the caller lets it settle."""
    if kind == "5":
        write_real_sized_libraries(folder)
    elif kind != "0":
        write_unused_libraries(folder, int(kind))
