#pragma once

#include <filesystem>
#include <string_view>

namespace zarn::testing {

// The source tree and this build's folder, known only to the support library, and to it only relative
// to the folder of the programs, so that no object depends on where the tree was checked out (the
// compiler cache serves other clones).
std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// A program this build made, in its bin folder.
std::filesystem::path program_path(std::string_view name);
// The test build of a program that a test moving its file clock by hand starts: it takes that clock from
// its environment, as a shipped program never does.
std::filesystem::path test_clock_program_path(std::string_view name);

// The toolchain root with the packaged arduino:avr platform that the "avr_root" test fixture prepares
// (packages/arduino/hardware/avr/<version>, packages/arduino/tools/<tool>/<version>).
std::filesystem::path avr_fixture_root();

}  // namespace zarn::testing
