#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

// A fixture "esp32:esp32" platform (by default version 3.0.0 with board esp32c6) for machines without an
// ESP32 toolchain, from the files in tests/fixtures/esp32_platform (scripts/make-esp32-fixture-package
// packages the classic shape of the same files). Its tools are stand-in shell scripts: they prove the
// pipeline, not a toolchain. Each expands "@" response files, logs its call and writes deterministic
// outputs: the compilers an object and a depfile, the archiver and linker their inputs in order, the image
// tool the ESP32 images, flash_args and the merged image, and the size tool a summary.
namespace zarn::testing {

struct Esp32FixtureCore {
    std::filesystem::path platform;  // packages/esp32/hardware/esp32/<version>
    std::filesystem::path calls_log;

    // The number of logged calls of one stand-in tool ("standin-g++", "standin-ld", ...).
    std::size_t calls_of(const std::string& tool) const;
    // The next link fails, the one after it links again.
    void fail_next_link() const;
};

// The platform's version folder and board. The classic board "esp32" takes its compiler from the tool
// "esp-x32" release 2511 ("xtensa-esp32-elf-g++", which answers "--version") and has an SDK in the tool
// "esp32-libs" of the platform's version; the others keep their stand-ins inside the Core.
struct Esp32FixtureShape {
    std::string version = "3.0.0";
    std::string board = "esp32c6";
};

inline const Esp32FixtureShape k_classic_esp32{"3.3.6", "esp32"};
inline constexpr std::string_view k_classic_esp32_fqbn = "esp32:esp32:esp32:PartitionScheme=default";
inline constexpr std::string_view k_fixture_compiler_version = "(crosstool-NG esp-14.2.0_20251107) 14.2.0";

// Writes the platform below `data_folder` / "packages"; the tools log to `calls_log`, which lies outside
// the platform so that the log does not change the toolchain's identity (a log they cannot write, as
// inside a sandbox, is skipped).
Esp32FixtureCore write_esp32_fixture_core(const std::filesystem::path& data_folder,
                                          const std::filesystem::path& calls_log,
                                          const Esp32FixtureShape& shape = {});

// The artifact record of an application image with the payload-equivalence witness a qualification run
// writes for it: the image split into its two immutable segments, the ELF digest field and the footer.
json::Value esp32_image_witness_record(std::string_view image);

// A Linux build worker's installation of the classic fixture below `root`: our arduino-cli and
// compile-through helper in "bin", the platform below "data", and the empty "module-esptool",
// "downloads" and "product-builds" folders.
struct Esp32WorkerInstallation {
    std::filesystem::path root;
    Esp32FixtureCore core;
};
Esp32WorkerInstallation write_esp32_worker_installation(const std::filesystem::path& root,
                                                        const std::filesystem::path& calls_log);

}  // namespace zarn::testing
