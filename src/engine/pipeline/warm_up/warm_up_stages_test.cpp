/*
 * Checks three helpers of the warm-up stages against fixed text: the probe sketch made from a
 * sketch's includes, the choice of sketches compiled in full, and the metadata record. The first
 * two tests are tables whose rows run under a trace, so a failure shows its input. The last writes
 * a record to a temporary folder and reads it back.
 */
#include "engine/pipeline/warm_up/warm_up_stages.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::warm_up {
namespace {

namespace fs = std::filesystem;

// Wire.h and ./wire.h count as one header, so only the first spelling stays. A blank after "#"
// hides the include, while a missing blank before "<" is put in.
TEST(DependencyProbeSketch, KeepsEachHeaderOnceInItsFirstFormThenEmptyFunctions) {
    struct Case {
        std::string_view sketch;
        std::string_view probe;
    };
    const Case cases[] = {
        {"void setup() { Serial.begin(9600); }\nvoid loop() {}\n", "void setup() {}\nvoid loop() {}\n"},
        {"#include <Wire.h>\r\n#include \"./wire.h\"\r\nint x;\r\n",
         "#include <Wire.h>\n\nvoid setup() {}\nvoid loop() {}\n"},
        {"  #include<Servo.h>\n# include <Skipped.h>\n#include \"Local.h\"  // note\n",
         "#include <Servo.h>\n#include \"Local.h\"\n\nvoid setup() {}\nvoid loop() {}\n"},
        {"#include <Open.h\n#include HEADER_MACRO\n#include <>\n#include < Spaced.h >\n",
         "#include <Spaced.h>\n\nvoid setup() {}\nvoid loop() {}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sketch);
        EXPECT_EQ(build_dependency_probe_sketch(c.sketch), c.probe);
    }
}

// Letter case is ignored in the include but not in the board name, and two blanks before "<" do
// not match. The marker is enough even on a board that is not an esp32.
TEST(CanonicalPrewarmSketch, MarkerAnywhereOrEsp32WifiIsCompiledInFull) {
    struct Case {
        std::string_view fqbn;
        std::string_view sketch;
        bool full;
    };
    const Case cases[] = {
        {"esp32:esp32:esp32", "#include <WiFi.h>\n", true},
        {"esp32:esp32:esp32s3", "#INCLUDE \"WIFI.H\"\n", true},
        {"arduino:avr:uno", "#include <WiFi.h>\n", false},
        {"arduino:avr:uno", "#include <WiFi.h>\n// ZARN_CANONICAL_PREWARM=1\n", true},
        {"ESP32:esp32:esp32", "#include <WiFi.h>\n", false},
        {"esp32:esp32:esp32", "#include  <WiFi.h>\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fqbn) + " " + std::string(c.sketch));
        EXPECT_EQ(is_canonical_prewarm_sketch(fqbn::BoardTarget::decode(c.fqbn).value(), c.sketch), c.full);
    }
}

TEST(WarmupCacheMeta, IsWrittenCompactWithNullsForWhatIsUnknown) {
    testing::TempDir temp;
    const fs::path meta = temp / "warmup_meta.json";
    ASSERT_TRUE(write_warmup_cache_meta(meta, "arduino:avr:uno", CompileProfileKind::release, std::nullopt,
                                        temp / "no-build", temp / "root", nullptr));
    const std::string text = testing::read_file(meta);
    // The comparison stops before the timestamp, whose value changes from run to run.
    EXPECT_TRUE(
        text.starts_with(R"({"schema_version":3,"fqbn":"arduino:avr:uno","profile":"rel","timestamp":)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"(,"source_code_hash":null,"dependency_content_signature":null})")) << text;
    const auto read = documents::deserialize_warmup_cache_meta(text);
    ASSERT_TRUE(read) << read.error().message;
    // The bound is in Unix seconds, so a zero or unset clock value fails here.
    EXPECT_GT(read->timestamp, 1'700'000'000u);

    EXPECT_FALSE(documents::deserialize_warmup_cache_meta(
        R"({"schema_version":3,"fqbn":"a:b:c","fqbn":"a:b:d","profile":"rel","timestamp":1})"));
}

}  // namespace
}  // namespace zarn::engine::pipeline::warm_up
