#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tests/support/test_support.hpp"

namespace zarn::testing {

// A Uno sketch that prints `text` once over Serial and then stops the processor, so simavr ends.
inline std::string printing_uno_sketch(std::string_view text) {
    return fmt::format(
        "#include <avr/sleep.h>\nvoid setup() {{\n  Serial.begin(115200);\n  Serial.println(\"{}\");\n"
        "  Serial.flush();\n  cli();\n  sleep_cpu();\n}}\nvoid loop() {{}}\n",
        text);
}

// What an ATmega328P firmware prints when simavr runs it at 16 MHz.
inline std::string simavr_output(const std::filesystem::path& elf) {
    return run_command(fmt::format("simavr -m atmega328p -f 16000000 '{}' 2>&1", elf.string())).output;
}

}  // namespace zarn::testing
