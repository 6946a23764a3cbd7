/*
 * Writes small generated sketches to a shared folder, compiles them and hands back the path of the
 * HEX. The public functions only format a name and source text; build keeps a set of finished
 * names for this process and a lock file against other processes. Within a process the name alone
 * identifies a sketch, so one name must go with one source text.
 */
#include "tests/support/uno_sketches.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <set>

#include <fmt/format.h>

#include "platform/fs/fd.hpp"
#include "tests/support/virtual_uno.hpp"

namespace zarn::testing {

namespace fs = std::filesystem;

// Kept in the build folder across test programs, which share it under a lock; a compile of an unchanged
// sketch is quick.
fs::path UnoSketches::folder() {
    const fs::path folder = ::zarn::testing::binary_dir() / "fixtures" / "uno-sketches";
    fs::create_directories(folder);
    return folder;
}

fs::path UnoSketches::build(const std::string& name, const std::string& code) {
    static std::set<std::string> built;  // in this test program
    const fs::path hex = folder() / ("build-" + name) / (name + ".ino.hex");
    if (built.contains(name)) {
        return hex;
    }
    // Waits here while another program writes a source or compiles in these folders.
    const platform::fs::Fd lock(open((folder() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    flock(lock.get(), LOCK_EX);
    const fs::path build_folder = folder() / ("build-" + name);
    const fs::path source = folder() / name / (name + ".ino");
    // A source with the same text is left untouched, so its write time does not move.
    if (!fs::exists(source) || read_file(source) != code) {
        fs::create_directories(source.parent_path());
        write_file(source, code);
    }
    compile_uno_sketch(::zarn::testing::program_path("arduino-cli"), folder() / name, build_folder);
    // Reached only when the compile did not throw, so a failed sketch is tried again on the next
    // call.
    built.insert(name);
    return hex;
}

fs::path UnoSketches::echo_hex(std::uint32_t baud) {
    return build(fmt::format("echo{}", baud),
                 fmt::format("void setup() {{\n"
                             "  Serial.begin({0});\n"
                             "  Serial.println(\"vuno says hello at {0}\");\n"
                             "}}\n"
                             "void loop() {{\n"
                             "  while (Serial.available() > 0) Serial.write(Serial.read());\n"
                             "}}\n",
                             baud));
}

// Takes 2 KiB off for the rest of the image: 20 gives a table of 18 * 1024 = 18432 bytes, and 2 or
// less gives 16 bytes.
fs::path UnoSketches::sized_hex(int kilobytes) {
    // A table in flash the sketch sums up, so the linker keeps all of it.
    return build(
        fmt::format("sized{}", kilobytes),
        fmt::format("const unsigned char table[{}] PROGMEM = {{1}};\n"
                    "void setup() {{\n"
                    "  Serial.begin(115200);\n"
                    "  unsigned sum = 0;\n"
                    "  for (unsigned i = 0; i < sizeof table; ++i) sum += pgm_read_byte(&table[i]);\n"
                    "  Serial.print(\"big sketch \");\n"
                    "  Serial.println(sum);\n"
                    "}}\n"
                    "void loop() {{}}\n",
                    kilobytes > 2 ? (kilobytes - 2) * 1024 : 16));
}

}  // namespace zarn::testing
