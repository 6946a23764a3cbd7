#include "engine/libraries/resolution_pipeline.hpp"

#include <gtest/gtest.h>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;
using Texts = std::vector<std::string>;
using Paths = std::vector<stdfs::path>;

const std::vector<std::pair<std::string, std::string>> k_busio_files = {
    {"Adafruit_I2CDevice.cpp", ""}, {"Adafruit_I2CDevice.h", ""},        {"Adafruit_SPIDevice.cpp", ""},
    {"Adafruit_SPIDevice.h", ""},   {"Adafruit_BusIO_Register.cpp", ""}, {"Adafruit_BusIO_Register.h", ""}};

TEST(ResolutionPipeline, BusioProviderAndDuplicateExtraLibrary) {
    TempDir dir;
    const stdfs::path root = stdfs::canonical(dir.path());
    test_trees::TestContext test{root};
    const stdfs::path sensor = root / "data/libraries/Bme";
    const stdfs::path busio = root / "toolchain/sketchbook/libraries/Adafruit_BusIO";
    make_files(sensor, k_busio_files);
    make_files(sensor, {{"Bme.h", ""}, {"Bme.cpp", ""}, {"library.properties", "name=Bme\n"}});
    make_files(busio, k_busio_files);
    make_files(busio, {{"library.properties", "name=Adafruit BusIO\n"}});

    LibraryRequest request;
    request.board = *fqbn::BoardTarget::decode("arduino:avr:uno");
    request.resolved = request.board;
    request.board_key = "arduino_avr_uno";
    request.toolchain_root = root / "toolchain";
    request.sketch_code = "#include <Bme.h>\n#include <Wire.h>\n";
    request.extra_library = sensor;
    Texts log;
    Texts out;
    const LibraryResolution result = resolve_sketch_libraries(
        test.context, request,
        {[&](std::string_view l) { log.emplace_back(l); }, [&](std::string_view l) { out.emplace_back(l); }});

    ASSERT_EQ(result.libraries.size(), 2u);
    const stdfs::path shim = result.libraries[0];
    EXPECT_EQ(result.libraries[1], busio);
    EXPECT_TRUE(shim.filename().native().starts_with("Bme_nobusio_")) << shim;
    Texts report;
    std::copy_if(log.begin(), log.end(), std::back_inserter(report),
                 [](const std::string& l) { return l.starts_with("[LibShim] "); });
    EXPECT_EQ(report,
              (Texts{"[LibShim] Dropped conflicting embedded dependency library path(s): " + sensor.string(),
                     "[LibShim] Added preferred Adafruit_BusIO root(s): " + busio.string(),
                     "[LibShim] BusIO dedupe actions: BusIO provider selected: " + busio.string() +
                         " | BusIO conflict shimmed: " + sensor.string() + " -> " + shim.string()}));
    EXPECT_EQ(result.resolved_report, Texts{"Bme.h -> " + sensor.string()});
    EXPECT_EQ(result.unmatched_headers, Texts{"Wire.h"});  // no library here: left to the core platform
    EXPECT_EQ(out.size(), 1u);
}

TEST(ResolutionPipeline, CoreAndToolchainHeaders) {
    for (const char* header :
         {"Arduino.h", "avr/io.h", "util/delay.h", "stdint.h", "vector", "HardwareSerial.h"}) {
        EXPECT_TRUE(is_toolchain_or_core_header(header)) << header;
    }
    for (const char* header : {"Wire.h", "Servo.h", "sub/avr/x.h"}) {
        EXPECT_FALSE(is_toolchain_or_core_header(header)) << header;
    }
}

TEST(ResolutionPipeline, DropsRepeatedFoldersAndEmbeddedBusioCopiesOnly) {
    const EmbeddedPathFilter filter = drop_conflicting_embedded_library_paths(
        {"/l/Servo", "\\l\\Servo", "/l/servo", "/s/somelib_recursive_deps/Adafruit_BusIO",
         "/s/somelib_recursive_deps/adafruit_busio", "/s/Servo"});
    EXPECT_EQ(filter.kept,
              (Paths{"/l/Servo", "/l/servo", "/s/somelib_recursive_deps/Adafruit_BusIO", "/s/Servo"}));
    EXPECT_EQ(filter.dropped, (Texts{"\\l\\Servo", "/s/somelib_recursive_deps/adafruit_busio"}));
}

}  // namespace
}  // namespace zarn::engine::libraries
