/*
 * Writes a small imitation of an Arduino installation to disk, with the platform's text files and
 * the compiler and avrdude folders, and changes it in ways a test can look for. The programs in it
 * are placeholders with short text. make_avr_like_root lays out the whole tree; the other
 * functions that take a path alter a single file of it.
 */
#include "tests/support/toolchain_trees.hpp"

#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "tests/support/test_support.hpp"

namespace zarn::testing::toolchain_trees {

namespace fs = std::filesystem;
using testing::write_tree_file;

// `tools` goes in unquoted, so it must itself be JSON: "avr", "1.8.7" and "[]" end in
// "version":"1.8.7","toolsDependencies":[].
std::string installed_json(std::string_view architecture, std::string_view version, std::string_view tools) {
    return fmt::format(R"({{"packages":[{{"name":"x","platforms":[{{"architecture":"{}","version":"{}",)"
                       R"("toolsDependencies":{}}}]}}]}})",
                       architecture, version, tools);
}

void make_avr_like_root(const fs::path& root) {
    write_tree_file(root / "bin" / "arduino-cli", "#!/bin/sh\necho cli\n");
    write_tree_file(root / "bin" / "zarn-ccache", "ccache program");
    const fs::path platform = root / k_avr_platform;
    write_tree_file(platform / "platform.txt",
                    "name=AVR\ncompiler.path={runtime.tools.avr-gcc.path}/bin/\n"
                    "recipe.c.o.pattern=\"{compiler.path}avr-gcc\" -c\n");
    write_tree_file(platform / "boards.txt", "uno.name=Arduino Uno\nuno.build.mcu=atmega328p\n");
    write_tree_file(platform / "programmers.txt", "avrisp.name=AVR ISP\n");
    write_tree_file(platform / "cores" / "arduino" / "main.cpp", "int main() { return 0; }\n");
    write_tree_file(platform / "variants" / "standard" / "pins_arduino.h", "#define PINS 20\n");
    write_tree_file(platform / "bootloaders" / "optiboot" / "optiboot.hex", ":00000001FF\n");
    // The two dependencies differ in form, one an object with named fields and one a bare array,
    // so a reader has to understand both to find both tools.
    write_tree_file(platform / "installed.json",
                    installed_json("avr", "1.8.7",
                                   R"([{"packager":"arduino","name":"avr-gcc","version":"7.3.0"},)"
                                   R"(["arduino","avrdude","6.3.0"]])"));
    const fs::path gcc = root / k_avr_gcc;
    write_tree_file(gcc / "bin" / "avr-gcc", "gcc program");
    write_tree_file(gcc / "bin" / "avr-g++", "g++ program");
    write_tree_file(gcc / "libexec" / "gcc" / "avr" / "7.3.0" / "cc1", "cc1 program");
    write_tree_file(gcc / "avr" / "include" / "avr" / "io.h", "#define IO 1\n");
    // The version folder matches the avrdude version in installed.json above; change them
    // together.
    const fs::path avrdude = root / "packages" / "arduino" / "tools" / "avrdude" / "6.3.0";
    write_tree_file(avrdude / "bin" / "avrdude", "avrdude program");
    write_tree_file(avrdude / "etc" / "avrdude.conf", "# config\n");
}

void add_nano_board(const fs::path& root) {
    // The file is replaced, not appended to, so the Uno's lines are repeated to keep that board.
    write_tree_file(root / k_avr_platform / "boards.txt",
                    "uno.name=Arduino Uno\nuno.build.mcu=atmega328p\n"
                    "nano.name=Arduino Nano\nnano.build.mcu=atmega328p\n");
}

void flip_first_byte(const fs::path& file) {
    // Set back an hour so that the write below gives a clearly different modification time, even
    // for a file made a moment ago on a file system with coarse times.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Opening for both reading and writing keeps the content; writing alone would truncate it.
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    char first = 0;
    stream.get(first);
    // Returns to the byte just read; a file stream also needs a seek between a read and a write.
    stream.seekp(0);
    // Flips the lowest bit, so 'g' (0x67) becomes 'f' (0x66): the content differs while the size
    // stays, and a second call restores the byte.
    stream.put(static_cast<char>(first ^ 0x01));
}

}  // namespace zarn::testing::toolchain_trees
