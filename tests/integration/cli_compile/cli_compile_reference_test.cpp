// Our compile against Debian's arduino-builder on the same toolchain root: the firmware it links, and
// what that firmware prints in simavr.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/cli_compile/cli_compile_support.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing::cli_compile {
namespace {

// Builds the same sketches with our compile and with arduino-builder, then compares the results by
// size, by serial output in simavr or byte for byte, depending on how much the two builds can be
// expected to agree. Each comparison keeps the two builds in separate folders below the temporary
// one and checks that both succeeded before reading their firmware. The last test needs no
// reference build: it compares our own firmware for tabs saved in different ways.
const fs::path k_debian_examples = "/usr/share/arduino/hardware/arduino/avr/libraries";

// The data bytes of an Intel HEX image.
std::size_t hex_image_size(const fs::path& file) {
    std::size_t total = 0;
    const std::string text = read_file(file);
    std::size_t position = 0;
    // Each record starts with a colon, followed by two digits for the byte count, four for the
    // address and two for the type. The type is therefore at offset 7, and type 00 marks data. A
    // record starting ":10000000" adds hex 10, which is 16 bytes.
    while ((position = text.find(':', position)) != std::string::npos) {
        if (text.compare(position + 7, 2, "00") == 0) {
            total += std::stoul(text.substr(position + 1, 2), nullptr, 16);
        }
        // Steps past this colon; without it find would return the same position forever.
        ++position;
    }
    return total;
}

TEST_F(CliCompile, EveryDebianExampleBuildsLikeArduinoBuilder) {
    ZARN_REQUIRE_TOOL("arduino-builder");
    std::vector<fs::path> sketches{
        sketch("blink",
               "void setup() { pinMode(13, OUTPUT); }\n"
               "void loop() { digitalWrite(13, !digitalRead(13)); delay(500); }\n")};
    for (const auto& library : fs::directory_iterator(k_debian_examples)) {
        // Libraries without an examples folder are passed over.
        if (fs::is_directory(library.path() / "examples")) {
            for (const auto& example : fs::directory_iterator(library.path() / "examples")) {
                sketches.push_back(example.path());
            }
        }
    }
    // Catches an examples folder that is nearly empty, where the test would otherwise pass on
    // little more than its own blink sketch.
    ASSERT_GT(sketches.size(), 10U);
    // Both builds of a sketch run on a worker; a few sketches at a time keep the test short.
    const auto build_both = [this](const fs::path& folder) {
        // The folder's name alone picks the build folders, so two sketches of the same name would
        // write to the same place.
        const std::string name = folder.filename().string();
        return std::pair{compile(folder, m_temp / "ours" / name, {"--jobs", "2"}),
                         reference_build(folder, m_temp / "theirs" / name)};
    };
    constexpr std::size_t k_parallel_sketches = 4;
    for (std::size_t first = 0; first < sketches.size(); first += k_parallel_sketches) {
        std::vector<std::future<std::pair<ToolResult, ToolResult>>> builds;
        // Shortens the last group: with 14 sketches the groups hold 4, 4, 4 and 2.
        const std::size_t end = std::min(sketches.size(), first + k_parallel_sketches);
        for (std::size_t index = first; index < end; ++index) {
            // The async policy starts a thread for each sketch at once; the default policy could
            // put the work off until get is called.
            builds.push_back(std::async(std::launch::async, build_both, sketches[index]));
        }
        // Results are collected on the test's own thread. If an assertion returns early, the
        // destructors of the remaining futures wait for their workers, so none still uses the
        // fixture when the test ends.
        for (std::size_t index = first; index < end; ++index) {
            SCOPED_TRACE(sketches[index].string());
            const std::string name = sketches[index].filename().string();
            // The futures are numbered from the start of the group: sketch 5 in the group starting
            // at 4 is builds[1].
            const auto [built, reference] = builds[index - first].get();
            ASSERT_EQ(built.status, 0) << built.out << built.err;
            EXPECT_NE(built.out.find("Sketch uses "), std::string::npos);
            EXPECT_NE(built.out.find("Used platform Version Path\narduino:avr"), std::string::npos)
                << built.out;
            ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
            // The sizes are made signed because the difference below can be negative, which an
            // unsigned subtraction would turn into a huge number.
            const auto our_size =
                static_cast<long>(hex_image_size(m_temp / "ours" / name / (name + ".ino.hex")));
            const auto their_size =
                static_cast<long>(hex_image_size(m_temp / "theirs" / name / (name + ".ino.hex")));
            EXPECT_GT(our_size, 0);
            // Sizes of 924 and 940 bytes still pass, while 924 and 942 do not. The contents are
            // not compared here.
            EXPECT_LE(std::abs(our_size - their_size), 16) << our_size << " vs " << their_size;
        }
    }
}

TEST_F(CliCompile, SerialOutputInSimavrMatchesArduinoBuilder) {
    ZARN_REQUIRE_TOOL("arduino-builder");
    ZARN_REQUIRE_TOOL("simavr");
    const fs::path folder = sketch("ticks", k_serial_sketch);
    ASSERT_EQ(compile(folder, m_temp / "ours").status, 0);
    ASSERT_EQ(reference_build(folder, m_temp / "theirs").status, 0);
    // Runs one firmware in simavr and returns its text up to and including "tick 25", without
    // colour codes.
    const auto uart = [](const fs::path& elf) {
        const ToolResult simulated = run({"simavr", "-m", "atmega328p", "-f", "16000000", elf.string()});
        std::string text = simulated.out + simulated.err;
        // simavr colours each UART line; only the characters the sketch sent count.
        for (const std::string_view code : {"\x1b[32m", "\x1b[0m"}) {
            // Searches again from the start after each erase, since erasing shifts the rest of the
            // text.
            for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code)) {
                text.erase(at, code.size());
            }
        }
        // "tick 25" has 7 characters, so the cut falls right after it and later output does not
        // count. If it is missing, npos + 7 wraps round to 6 and a short scrap is returned, which
        // the check for "tick 25" then rejects.
        return text.substr(0, text.find("tick 25") + 7);
    };
    const std::string ours = uart(m_temp / "ours" / "ticks.ino.elf");
    EXPECT_NE(ours.find("tick 1"), std::string::npos) << ours;
    EXPECT_NE(ours.find("tick 25"), std::string::npos) << ours;
    EXPECT_EQ(ours, uart(m_temp / "theirs" / "ticks.ino.elf"));
}

// The platform's flags without link-time optimisation, which would otherwise hide the link order.
const std::vector<std::string> k_without_lto{
    "compiler.c.flags=-c -g -Os {compiler.warning_flags} -std=gnu11 -ffunction-sections -fdata-sections -MMD",
    "compiler.c.elf.flags={compiler.warning_flags} -Os -g -Wl,--gc-sections",
    "compiler.S.flags=-c -g -x assembler-with-cpp -MMD",
    "compiler.cpp.flags=-c -g -Os {compiler.warning_flags} -std=gnu++11 -fpermissive -fno-exceptions "
    "-ffunction-sections -fdata-sections -fno-threadsafe-statics -Wno-error=narrowing -MMD "
    "-DDECIMAL_DIG=__DECIMAL_DIG__"};

// Requires identical HEX files, which holds only if both builds pass the objects to the linker in
// the same order.
TEST_F(CliCompile, AMultiFileSketchLinksToTheFirmwareArduinoBuilderLinks) {
    ZARN_REQUIRE_TOOL("arduino-builder");
    // Files whose names sort before and after the main tab's, and one below src/.
    const fs::path folder = sketch("Multi",
                                   "#include \"parts.h\"\n"
                                   "void setup() { Serial.begin(9600); Serial.println(twice(21) + zeta()); }\n"
                                   "void loop() { Serial.println(inner()); }\n");
    write_text(folder / "parts.h", "int twice(int x);\nint zeta();\nint inner();\n");
    // Each function reads a static volatile variable, so the compiler cannot reduce the calls to
    // constants, and each file adds its own data to the firmware. Linking the files in another
    // order moves that data and changes the image.
    write_text(folder / "Alpha.cpp", "int twice(int x) { static volatile int k = 2; return x * k; }\n");
    write_text(folder / "Zeta.cpp", "int zeta() { static volatile int z = 7; return z; }\n");
    write_text(folder / "src" / "inner.cpp", "int inner() { static volatile int i = 3; return i + 1; }\n");
    std::vector<std::string> properties;
    // Our command line takes an option before each property, so four properties become eight
    // arguments; reference_build takes the bare list.
    for (const std::string& property : k_without_lto) {
        properties.insert(properties.end(), {"--build-property", property});
    }
    const ToolResult ours = compile(folder, m_temp / "ours", properties);
    ASSERT_EQ(ours.status, 0) << ours.out << ours.err;
    const ToolResult theirs = reference_build(folder, m_temp / "theirs", k_without_lto);
    ASSERT_EQ(theirs.status, 0) << theirs.out << theirs.err;
    EXPECT_TRUE(read_file(m_temp / "ours" / "Multi.ino.hex") == read_file(m_temp / "theirs" / "Multi.ino.hex"));
}

TEST_F(CliCompile, SketchTabsWithAByteOrderMarkOrThePdeExtensionBuild) {
    constexpr std::string_view k_bom = "\xEF\xBB\xBF";
    // Calls later() before the tab that defines it, so the build also depends on the tabs being
    // joined and a prototype being generated.
    const std::string setup = "void setup() { Serial.begin(9600); Serial.println(later()); }\n";
    const std::string tab = "int later() { return 42; }\nvoid loop() {}\n";
    const fs::path plain = sketch("Marked", setup);
    write_text(plain / "later.ino", tab);
    ASSERT_EQ(compile(plain, m_temp / "plain").status, 0);
    // Read before the tabs are overwritten below. The marked build uses the same sketch folder and
    // names, so the marks are the one difference in its input.
    const std::string plain_hex = read_file(m_temp / "plain" / "Marked.ino.hex");

    // Editors on Windows save both tabs with a byte-order mark; the firmware is the same.
    write_text(plain / "Marked.ino", std::string(k_bom) + setup);
    write_text(plain / "later.ino", std::string(k_bom) + tab);
    const ToolResult marked = compile(plain, m_temp / "marked");
    ASSERT_EQ(marked.status, 0) << marked.out << marked.err;
    EXPECT_TRUE(read_file(m_temp / "marked" / "Marked.ino.hex") == plain_hex);

    // An old sketch with .pde tabs builds and is told to rename them.
    const fs::path old_folder = m_temp / "sketches" / "Oldie";
    write_text(old_folder / "Oldie.pde", setup);
    write_text(old_folder / "later.pde", tab);
    const ToolResult old = compile(old_folder, m_temp / "old");
    ASSERT_EQ(old.status, 0) << old.out << old.err;
    // The warning lists full paths, one per line, with the main tab first.
    EXPECT_NE(old.err.find("Sketches with .pde extension are deprecated, please rename the following files "
                           "to .ino:\n" +
                           (old_folder / "Oldie.pde").string() + "\n" + (old_folder / "later.pde").string() +
                           "\n"),
              std::string::npos)
        << old.err;
    // The .ino sketch must not get the warning about renaming.
    EXPECT_EQ(marked.err.find(".pde"), std::string::npos) << marked.err;
}

}  // namespace
}  // namespace zarn::testing::cli_compile
