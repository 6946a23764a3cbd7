// The readers of a build folder against what our arduino-cli and avr-gcc really leave there: the platform
// folders build.options.json names give a build its library folders and an ESP32 upload its
// boot_app0.bin; the AVR linker map tells what fills flash and RAM; the size lines the compile prints give
// the sizes the firmware has.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/compile/sketch_size/sketch_size.hpp"
#include "app/observation/linker_map/linker_map.hpp"
#include "app/observation/upload_artifacts/upload_artifact_collection.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "tests/support/esp32_fixture_core.hpp"
#include "tests/support/printed_number.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

class BuildFolderReaders : public ::testing::Test {
protected:
    // Compiles the sketch with our arduino-cli on the data folder; the build folder.
    fs::path compile(const fs::path& data, std::string_view fqbn, std::string_view code) {
        return compile_reporting(data, fqbn, code).first;
    }

    // The build folder and what the compile printed.
    std::pair<fs::path, std::string> compile_reporting(const fs::path& data, std::string_view fqbn,
                                                       std::string_view code) {
        const fs::path sketch = m_temp / "sketches" / "Probe";
        fs::create_directories(sketch);
        write_file(sketch / "Probe.ino", code);
        const fs::path config = m_temp / "arduino-cli.yaml";
        write_file(config,
                   fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                               data.string(), (m_temp / "user").string(), (m_temp / "cache").string()));
        const fs::path build = m_temp / "build" / std::string(fqbn.substr(0, fqbn.find(':')));
        auto command = platform::process::make_command(
            program_path("arduino-cli").string(),
            {"--config-file", config.string(), "compile", "-b", std::string(fqbn), "--build-path",
             build.string(), "--no-color", sketch.string()});
        const auto output = engine::build_services::run_managed_subprocess(command, nullptr);
        EXPECT_TRUE(output && output->status == 0)
            << (output ? output->stdout_bytes + output->stderr_bytes : output.error().message);
        return {build, output ? output->stdout_bytes : std::string()};
    }

    static std::string hardware_folders(const fs::path& build) {
        const auto document = json::parse(read_file(build / "build.options.json"));
        return document ? document->as_object().find("hardwareFolders")->as_string() : std::string();
    }

    TempDir m_temp;
};

TEST_F(BuildFolderReaders, AnAvrBuildNamesItsPlatformWhoseLibrariesAreTheBuildsLibraryFolder) {
    ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
    const fs::path build = compile(avr_fixture_root(), "arduino:avr:uno",
                                   "#include <Wire.h>\nvoid setup() { Wire.begin(); }\nvoid loop() {}\n");
    const fs::path platform = avr_fixture_root() / "packages" / "arduino" / "hardware" / "avr" / "1.8.7";
    EXPECT_EQ(hardware_folders(build), platform.string());
    const std::vector<fs::path> folders =
        engine::build_services::read_build_options_folders(build, std::nullopt);
    EXPECT_NE(std::ranges::find(folders, platform / "libraries"), folders.end());
}

// The fixture ESP32 core's stand-in tools prove the pipeline, not a toolchain.
TEST_F(BuildFolderReaders, AFixtureEsp32BuildNamesThePlatformTheUploadGateTakesBootApp0From) {
    const fs::path data = m_temp / "data";
    const Esp32FixtureCore core = write_esp32_fixture_core(data, m_temp / "calls.log");
    const fs::path build = compile(data, "esp32:esp32:esp32c6", "void setup() {}\nvoid loop() {}\n");
    EXPECT_EQ(hardware_folders(build), core.platform.string());
    const auto boot = app::observation::locate_selected_boot_app0(build);
    ASSERT_TRUE(boot) << boot.error().message;
    EXPECT_EQ(*boot, fs::canonical(core.platform / "tools" / "partitions" / "boot_app0.bin"));
    // The version folder the last working version records as its Core version.
    const auto platform = engine::build_services::read_build_platform_folder(
        build, *engine::fqbn::BoardTarget::decode("esp32:esp32:esp32c6"));
    ASSERT_TRUE(platform) << platform.error().message;
    EXPECT_EQ(platform->version, "3.0.0");
}

// The map avr-gcc writes for the packaged platform: its totals are the size report's, so the page can
// attribute growth to its groups.
TEST_F(BuildFolderReaders, AnAvrLinkerMapSumsToTheSizeReport) {
    ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
    const auto [build, output] = compile_reporting(
        avr_fixture_root(), "arduino:avr:uno",
        "#include <Wire.h>\nvoid setup() { Serial.begin(9600); Wire.begin(); Serial.println(millis()); }\n"
        "void loop() {}\n");
    const auto summary = app::observation::summarize_linker_map(
        build, engine::fqbn::BoardTarget::decode("arduino:avr:uno").value(), "2026-01-01T00:00:00Z");
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->classifier_id, "avr-arduino-size-recipe-v1");
    EXPECT_EQ(summary->map_file_name, "Probe.ino.map");
    EXPECT_EQ(summary->program_output_bytes, printed_number(output, "Sketch uses "));
    EXPECT_EQ(summary->ram_output_bytes, printed_number(output, "Global variables use "));
    EXPECT_GT(summary->accounted_program_bytes, 0u);
    EXPECT_LE(summary->accounted_program_bytes, summary->program_output_bytes);
    EXPECT_LE(summary->accounted_ram_bytes, summary->ram_output_bytes);
    // Link-time optimisation merges the sketch, core and libraries into one object; the toolchain's own
    // archives stay apart.
    EXPECT_TRUE(std::ranges::any_of(summary->groups, [](const auto& group) {
        return group.kind == "platform-library" && group.label == "gcc" && group.program_bytes > 0;
    }));
}

// The bytes of the named sections of an ELF, as avr-size lists them.
std::uint64_t section_bytes(const fs::path& elf, std::initializer_list<std::string_view> sections) {
    const CommandResult listed = run_command(fmt::format("avr-size -A '{}'", elf.string()));
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    std::uint64_t total = 0;
    std::istringstream lines(listed.output);
    for (std::string name, size; lines >> name >> size;) {
        if (std::ranges::find(sections, name) != sections.end()) {
            total += std::stoull(size);
        }
        lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return total;
}

// The size report of an AVR compile, read back: flash is what the image holds (code and initialised
// data), RAM what the variables take.
TEST_F(BuildFolderReaders, TheAvrSizeLinesOfACompileGiveTheFirmwaresSizes) {
    ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
    ZARN_REQUIRE_TOOL("avr-size");
    const auto [build, output] = compile_reporting(
        avr_fixture_root(), "arduino:avr:uno",
        "int counts[40];\nvoid setup() { Serial.begin(9600); Serial.println(counts[3]); }\nvoid loop() {}\n");
    const fs::path elf = build / "Probe.ino.elf";
    EXPECT_EQ(app::compile::parse_sketch_size_lines(output),
              (app::compile::SketchSizes{section_bytes(elf, {".text", ".data"}),
                                         section_bytes(elf, {".data", ".bss", ".noinit"})}))
        << output;
}

}  // namespace
}  // namespace zarn::testing
