#pragma once

#include <filesystem>
#include <string>

// A fixture "esp32:esp32" platform with board esp32c6 for machines without an ESP32 toolchain. Its
// tools are stand-in shell scripts: they prove the pipeline, not a toolchain. Each expands "@" response
// files, logs its call and writes deterministic outputs: the compilers an object
// and a depfile, the archiver and linker their inputs in order, the image tool the ESP32 images,
// flash_args and the merged image, and the size tool a summary.
namespace zarn::testing {

struct Esp32FixtureCore {
    std::filesystem::path platform;  // packages/esp32/hardware/esp32/<version>
    std::filesystem::path calls_log;

    // The number of logged calls of one stand-in tool ("standin-g++", "standin-ld", ...).
    std::size_t calls_of(const std::string& tool) const;
    // The next link fails, the one after it links again.
    void fail_next_link() const;
};

// Writes the platform below `data_folder` / "packages"; the tools log to `calls_log`, which lies outside
// the platform so that the log does not change the toolchain's identity.
Esp32FixtureCore write_esp32_fixture_core(const std::filesystem::path& data_folder,
                                          const std::filesystem::path& calls_log);

}  // namespace zarn::testing
