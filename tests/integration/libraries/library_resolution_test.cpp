// The library resolution chain on trees built from the packaged arduino:avr platform's own libraries
// plus small synthetic ones, and the missing-header diagnosis of real avr-g++ output.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "engine/compiler_headers/compiler_headers.hpp"
#include "engine/libraries/candidates.hpp"
#include "engine/libraries/header_index.hpp"
#include "engine/libraries/missing_header.hpp"
#include "engine/libraries/path_keys.hpp"
#include "engine/libraries/resolution_pipeline.hpp"
#include "tests/support/esp32_fixture_core.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using Texts = std::vector<std::string>;
using Paths = std::vector<stdfs::path>;

constexpr std::string_view k_fqbn = "arduino:avr:uno";

void put(const stdfs::path& file, std::string_view content) {
    stdfs::create_directories(file.parent_path());
    testing::write_file(file, content);
}

stdfs::path core_libraries() {
    return testing::avr_fixture_root() / "packages/arduino/hardware/avr/1.8.7/libraries";
}

// The recursive copy creates the last folder only, so the parents of a nested destination such as
// avr/HID are made first. The destination must not hold the same files yet, because no overwrite
// option is given.
void copy_real_library(const std::string& name, const stdfs::path& destination) {
    stdfs::create_directories(destination.parent_path());
    stdfs::copy(core_libraries() / name, destination, stdfs::copy_options::recursive);
}

// Collects what a resolution writes, one list for each channel. The sinks capture this object's
// address, so it must stay in place until the resolution has returned.
struct Output {
    Texts log;
    Texts out;
    Texts err;
    LibraryOutput sinks() {
        return {[this](std::string_view l) { log.emplace_back(l); },
                [this](std::string_view l) { out.emplace_back(l); },
                [this](std::string_view l) { err.emplace_back(l); }};
    }
    // The "[LibShim] " lines of the build log (timing lines vary).
    Texts report() const {
        Texts lines;
        std::copy_if(log.begin(), log.end(), std::back_inserter(lines),
                     [](const std::string& l) { return l.starts_with("[LibShim] "); });
        return lines;
    }
};

// Builds a fresh tree for each test: a toolchain with the packaged platform and a sketchbook, and
// a data folder with the app's own libraries. Within this namespace the name means the fixture, so
// the tests take the result of resolve_sketch_libraries with auto.
class LibraryResolution : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stdfs::is_directory(core_libraries())) << "avr_root fixture missing";
        // The expected paths are built from this root and compared with canonical ones, so a
        // symlink in the temporary folder's path must be resolved first.
        m_root = stdfs::canonical(m_dir.path());
        stdfs::create_directories(toolchain());
        // The toolchain's packages are the packaged platform; its sketchbook is ours.
        stdfs::create_directory_symlink(testing::avr_fixture_root() / "packages", toolchain() / "packages");
        build_trees();
    }

    stdfs::path toolchain() const { return m_root / "toolchain"; }
    stdfs::path data() const { return m_root / "data"; }
    stdfs::path sketchbook() const { return toolchain() / "sketchbook/libraries"; }

    // A new context over the same folders has empty memory but finds the files an earlier one
    // left, which is how a test imitates a restart.
    std::unique_ptr<LibraryContext> make_context() const {
        return std::make_unique<LibraryContext>(data(), m_root / "desktop",
                                                ShimSettings{m_root / "shims", [](std::string_view) {}});
    }

    // The board as chosen carries a cpu option, the resolved one does not; the key is made from
    // the resolved board and is the arduino_avr_uno that names folders in build_trees().
    LibraryRequest request(std::string sketch) const {
        LibraryRequest r;
        r.command = LibraryCommand::compile;
        r.board = *engine::fqbn::BoardTarget::decode(std::string(k_fqbn) + ":cpu=atmega328");
        r.resolved = *engine::fqbn::BoardTarget::decode(k_fqbn);
        r.board_key = base_fqbn_key(r.resolved);
        r.toolchain_root = toolchain();
        r.sketch_code = std::move(sketch);
        r.compiler_search = m_searches.search_for("fixture", toolchain(), r.resolved);
        return r;
    }

    // Each tree stands for one layout the chain must handle, and k_sketch includes a header of
    // nearly every one. A change here usually changes the expected list, the report lines and the
    // count of 14.
    void build_trees() {
        const stdfs::path libraries = data() / "libraries";
        copy_real_library("EEPROM", libraries / "EEPROM");
        copy_real_library("SoftwareSerial", libraries / "SoftwareSerial");
        copy_real_library("HID", libraries / "avr/HID");
        // Wire and SPI go to the sketchbook, where they shadow the platform's own copies; the
        // chain is expected to skip them and say so.
        copy_real_library("Wire", sketchbook() / "Wire");
        copy_real_library("SPI", sketchbook() / "SPI");
        // A flat library with neither library.properties nor subfolders; it is expected in the
        // result as its own folder, with no shim.
        put(libraries / "Flat/Flat.h", "int flat();\n");
        put(libraries / "Flat/Flat.cpp", "#include \"Flat.h\"\nint flat() { return 1; }\n");
        put(libraries / "Modern/library.properties", "name=Modern\nversion=1.0.0\narchitectures=avr\n");
        put(libraries / "Modern/src/Modern.h", "");
        // Unlike Flat, this one has a source under utility; the result is expected to list a
        // Legacy_recursive_ shim in place of the folder.
        put(libraries / "Legacy/Legacy.h", "");
        put(libraries / "Legacy/Legacy.cpp", "#include \"utility/helper.h\"\n");
        put(libraries / "Legacy/utility/helper.h", "");
        put(libraries / "Legacy/utility/helper.c", "");
        // Two folders whose names differ only in letter case must both stay in the result, so no
        // key or duplicate check may fold case. The tree needs a case-sensitive file system.
        put(libraries / "CaseLib/CaseUpper.h", "");
        put(libraries / "caselib/CaseLower.h", "");
        put(libraries / "Adafruit_NeoPixel/Adafruit_NeoPixel.h", "");
        put(libraries / "Adafruit_NeoPixel/Adafruit_NeoPixel.cpp", "");
        // The source that is left out for an AVR board: the report counts one skipped file and the
        // result lists an archprune shim.
        put(libraries / "Adafruit_NeoPixel/esp.c", "");
        // A package that holds libraries in a folder of its own. The sketch includes only
        // PkgMain.h, yet PkgHelper is expected beside it.
        put(libraries / "Blocks/library.json", "{}");
        put(libraries / "Blocks/zarn-blocks.json", "{}");
        put(libraries / "Blocks/libraries/PkgMain/PkgMain.h", "");
        put(libraries / "Blocks/libraries/PkgHelper/library.properties", "name=PkgHelper\n");
        put(libraries / "Blocks/libraries/PkgHelper/src/PkgHelper.h", "");
        put(data() / "board-package-libraries/arduino_avr_uno/Board/Board.h", "");
        // Too deep for the candidate walk; found by the fallback scan.
        put(libraries / "arduino_avr_uno/Group/a/b/Deep/library.properties", "name=Deep\n");
        put(libraries / "arduino_avr_uno/Group/a/b/Deep/Deep.h", "");
        // Two versions of one library name, both with Sensor.h: the result must hold only
        // Sensor_2, the one with version 2.0.0.
        put(sketchbook() / "Sensor_1/library.properties", "name=Sensor\nversion=1.0.0\n");
        put(sketchbook() / "Sensor_1/src/Sensor.h", "");
        put(sketchbook() / "Sensor_2/library.properties", "name=Sensor\nversion=2.0.0\n");
        put(sketchbook() / "Sensor_2/src/Sensor.h", "");
        // The folder has no header at its top, only a library below it, so as an extra library it
        // is dropped as a mere container.
        put(m_root / "Container/One/One.h", "");
    }

    testing::TempDir m_dir;
    stdfs::path m_root;
    // Mutable because request() is const but asks it for a search. It belongs to the fixture
    // object, so every test starts with no searches in memory.
    mutable compiler_headers::CompilerSearches m_searches;
};

const std::string k_sketch =
    "#include <Arduino.h>\n#include <stdint.h>\n#include <Wire.h>\n#include <SPI.h>\n#include <EEPROM.h>\n"
    "#include <SoftwareSerial.h>\n#include <HID.h>\n#include \"Flat.h\"\n#include <Modern.h>\n#include "
    "<Legacy.h>\n"
    "#include <CaseUpper.h>\n#include <CaseLower.h>\n#include <Adafruit_NeoPixel.h>\n#include <PkgMain.h>\n"
    "#include <Board.h>\n#include <Deep.h>\n#include <Sensor.h>\n#include <Missing.h>\n";

// Shim names end in a part the test does not spell out, so they are found by their start. A
// GoogleTest ASSERT cannot stand in a function that returns a value; without a match the check
// fails and an empty path goes back.
stdfs::path only_match(const Paths& paths, std::string_view name_start) {
    Paths matching;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(matching),
                 [&](const stdfs::path& p) { return p.filename().native().starts_with(name_start); });
    EXPECT_EQ(matching.size(), 1u) << name_start;
    return matching.empty() ? stdfs::path() : matching.front();
}

// Runs the whole chain once as a compile and checks everything it gives: the folders, the lines on
// each channel and the headers left over.
TEST_F(LibraryResolution, RealAndSyntheticTreesGiveTheSortedListAndReportLines) {
    const auto context = make_context();
    LibraryRequest req = request(k_sketch);
    req.extra_library = m_root / "Container";
    Output output;
    const auto result = resolve_sketch_libraries(*context, req, output.sinks());

    const stdfs::path libraries = data() / "libraries";
    const stdfs::path shims = m_root / "shims";
    Paths shim_folders;
    // The shims are created by the resolution above, so the folder can be listed only after it.
    for (const auto& entry : stdfs::directory_iterator(shims)) {
        shim_folders.push_back(entry.path());
    }
    const stdfs::path legacy_shim = only_match(shim_folders, "Legacy_recursive_");
    const stdfs::path neopixel_shim = only_match(shim_folders, "Adafruit_NeoPixel_archprune_");
    // The same canonicalizing and sorting as the chain's own, so the order in which the folders
    // are written here does not matter.
    const Paths expected = canonicalize_and_sort_paths({
        libraries / "EEPROM",
        libraries / "SoftwareSerial",
        libraries / "avr/HID",
        libraries / "Flat",
        libraries / "Modern",
        legacy_shim,
        libraries / "CaseLib",
        libraries / "caselib",
        neopixel_shim,
        libraries / "Blocks/libraries/PkgMain",
        libraries / "Blocks/libraries/PkgHelper",
        data() / "board-package-libraries/arduino_avr_uno/Board",
        libraries / "arduino_avr_uno/Group/a/b/Deep",
        sketchbook() / "Sensor_2",
    });
    EXPECT_EQ(result.libraries, expected);
    // The sketch has 18 includes. Arduino.h and stdint.h belong to the board's compiler search,
    // Wire.h, SPI.h and Missing.h match no listed library, which leaves 13 folders; PkgHelper,
    // which no include names, makes 14.
    EXPECT_EQ(result.libraries.size(), 14u);

    // The report is compared as a whole, so a further [LibShim] line in the log, or another order
    // of the steps, fails the test.
    EXPECT_EQ(
        output.report(),
        (Texts{
            "[LibShim] Added Zarn library fallback root(s): " +
                (libraries / "arduino_avr_uno/Group/a/b/Deep").string(),
            fmt::format("[LibShim] Core platform library precedence: skipped shadowing user library path(s): "
                        "{}, {}",
                        (sketchbook() / "SPI").string(), (sketchbook() / "Wire").string()),
            "[LibShim] Dropped container-only library root(s): " + (m_root / "Container").string(),
            fmt::format("[LibShim] Arch-pruned library source(s): {} -> {} (skipped 1 source file(s))",
                        (libraries / "Adafruit_NeoPixel").string(), neopixel_shim.string()),
        }));
    // The final list goes to the output channel alone: report() reads the log and does not have
    // it.
    ASSERT_EQ(output.out.size(), 1u);
    EXPECT_EQ(output.out[0], "[LibShim] Final Libs passed to builder (sorted): " + debug_path_list(expected));
    EXPECT_TRUE(output.err.empty());
    for (const char* timing : {"[Timing DIAG] collect_library_candidates_cached: ",
                               "[Timing] resolve_zarn_library_candidates: ", "[Timing DIAG] fallback+busio: ",
                               "[Timing] prune & dedupe BusIO: ", "[Timing DIAG] arch_prune+flush: "}) {
        // The durations vary, so only the start and the "ms" at the end are checked, and that each
        // step is timed exactly once.
        EXPECT_EQ(
            std::count_if(output.log.begin(), output.log.end(),
                          [&](const std::string& l) { return l.starts_with(timing) && l.ends_with("ms"); }),
            1)
            << timing;
    }
    EXPECT_EQ(result.installed_report, Texts{"Sensor.h -> " + (sketchbook() / "Sensor_2").string()});
    // The list is sorted, not in the order of the includes, where Wire.h comes first and Missing.h
    // last.
    EXPECT_EQ(result.unmatched_headers, (Texts{"Missing.h", "SPI.h", "Wire.h"}));
    // The core platform's own copies compile Wire and SPI: no user copy and no core folder is listed.
    for (const stdfs::path& folder : result.libraries) {
        EXPECT_EQ(folder.string().find("/Wire"), std::string::npos) << folder;
        EXPECT_EQ(folder.string().find("/SPI"), std::string::npos) << folder;
    }
}

// The board's preprocessor tells the compiler's own headers, the core's and the variant's from those
// it lacks, whatever their names look like.
TEST_F(LibraryResolution, TheBoardsCompilerSearchHoldsTheToolchainsAndTheCoresHeadersOnly) {
    ZARN_REQUIRE_TOOL("avr-g++");
    const auto search = m_searches.search_for("fixture", toolchain(), *engine::fqbn::BoardTarget::decode(k_fqbn));
    ASSERT_TRUE(search);
    EXPECT_EQ(m_searches.search_for("fixture", toolchain(), *engine::fqbn::BoardTarget::decode(k_fqbn)), search);
    // The C headers come from avr-libc and the compiler, Arduino.h from the core and
    // pins_arduino.h from the variant. vector and bits/c++config.h are missing because the AVR
    // toolchain has no C++ standard library, and Wire.h because the platform's libraries are not
    // part of this search.
    const std::vector<std::pair<std::string, bool>> rows{
        {"Arduino.h", true},     {"pins_arduino.h", true}, {"USBCore.h", true},  {"HardwareSerial_private.h", true},
        {"stdint.h", true},      {"limits.h", true},       {"stdalign.h", true}, {"util/delay.h", true},
        {"avr/io.h", true},      {"vector", false},        {"wchar.h", false},   {"bits/c++config.h", false},
        {"Wire.h", false},       {"Missing.h", false},
    };
    platform::fs::FirstLooks looks({});
    for (const auto& [header, found] : rows) {
        EXPECT_EQ(find_header(*search, {header, false}, {}, looks).has_value(), found) << header;
    }
}

// A restarted app answers from the search the last process kept, without running the compiler; a
// toolchain replaced in between (a new identity) is asked again, as is one whose record was damaged.
TEST_F(LibraryResolution, ARestartTakesTheKeptCompilerSearchUntilTheToolchainChanges) {
    ZARN_REQUIRE_TOOL("avr-g++");
    const auto board = *engine::fqbn::BoardTarget::decode(k_fqbn);
    const auto asked = m_searches.search_for("fixture", toolchain(), board);
    ASSERT_TRUE(asked);
    // One run is the base for the rows below: it shows that the compiler was really asked and had
    // the chance to leave its record on disk.
    ASSERT_EQ(m_searches.runs(), 1U);
    struct Row {
        std::string name;
        std::string identity;
        bool damage_record;
        std::size_t runs;
    };
    const std::vector<Row> rows{
        {"the same toolchain", "fixture", false, 0},
        {"a replaced toolchain", "fixture-replaced", false, 1},
        {"a damaged record", "fixture", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.damage_record) {
            put(compiler_headers::kept_searches_path(toolchain()), "{");
        }
        // A new object has no searches in memory and its run count starts at zero, so row.runs
        // counts only what this row needed beyond the record on disk.
        compiler_headers::CompilerSearches restarted;
        const auto search = restarted.search_for(row.identity, toolchain(), board);
        ASSERT_TRUE(search);
        // The replaced toolchain differs in identity only, so even a new run must give the same
        // answer as the first.
        EXPECT_EQ(*search, *asked);
        EXPECT_EQ(restarted.runs(), row.runs);
    }
}

// The fixture ESP32 core's preprocessor recipe reads option files its prebuild hooks write into the build
// folder, as ESP32 cores' do: the search still runs, so the core's and the variant's headers are theirs,
// never a library's of the same names, and none is left unmatched.
TEST(CompilerSearchOfAnEsp32Core, TheCoresHeadersNameNoLibraryThoughTheRecipeReadsBuildFolderFiles) {
    const testing::TempDir dir;
    const stdfs::path root = stdfs::canonical(dir.path());
    testing::write_esp32_fixture_core(root, root / "calls.log");
    const auto board = *engine::fqbn::BoardTarget::decode("esp32:esp32:esp32c6");
    compiler_headers::CompilerSearches searches;
    // The search is made once, before CoreShadow exists, and serves both rows.
    const auto search = searches.search_for("esp32 fixture", root, board);
    EXPECT_TRUE(search);
    struct Row {
        std::string name;
        bool shadow_library;
    };
    // The rows share one root and their order matters: the shadow library stays on disk once
    // written, so the row without it must come first.
    for (const Row& row : std::vector<Row>{{"no library", false}, {"a library holding the core's headers", true}}) {
        SCOPED_TRACE(row.name);
        if (row.shadow_library) {
            put(root / "sketchbook/libraries/CoreShadow/library.properties", "name=CoreShadow\nversion=1.0.0\n");
            put(root / "sketchbook/libraries/CoreShadow/src/Arduino.h", "#pragma once\n");
            put(root / "sketchbook/libraries/CoreShadow/src/pins_arduino.h", "#pragma once\n");
        }
        const auto context = std::make_unique<LibraryContext>(root / "data", root / "desktop",
                                                              ShimSettings{root / "shims", [](std::string_view) {}});
        LibraryRequest req;
        req.command = LibraryCommand::compile;
        req.board = board;
        req.resolved = board;
        req.board_key = base_fqbn_key(board);
        req.toolchain_root = root;
        req.sketch_code = "#include <Arduino.h>\n#include <pins_arduino.h>\nvoid setup() {}\nvoid loop() {}\n";
        req.compiler_search = search;
        Output output;
        const auto result = resolve_sketch_libraries(*context, req, output.sinks());
        // Both lists must be empty: no unmatched header means that the search knew Arduino.h and
        // pins_arduino.h, and no library means that CoreShadow was not taken for them.
        EXPECT_EQ(result.unmatched_headers, Texts{});
        EXPECT_EQ(result.libraries, Paths{});
    }
}

// An upload must choose the same 14 folders as a compile, but without timing lines, container
// report or phase marker. The second half runs a compile with markers on, to show that the marker
// is missing above because of the command and not the setting.
TEST_F(LibraryResolution, UploadRunsTheSameChainWithoutCompileLines) {
    const auto context = make_context();
    LibraryRequest req = request(k_sketch);
    req.command = LibraryCommand::upload;
    req.extra_library = m_root / "Container";  // only a compile adds it
    req.phase_markers = PhaseMarkers::on;
    Output output;
    const auto result = resolve_sketch_libraries(*context, req, output.sinks());
    EXPECT_EQ(result.libraries.size(), 14u);
    EXPECT_TRUE(std::none_of(output.log.begin(), output.log.end(),
                             [](const std::string& l) { return l.starts_with("[Timing"); }));
    EXPECT_TRUE(std::none_of(output.log.begin(), output.log.end(), [](const std::string& l) {
        return l.find("container-only") != std::string::npos;
    }));
    EXPECT_TRUE(output.err.empty());

    Output compile_output;
    // A sketch without includes needs no library, yet the compile still writes its marker and the
    // final line, with an empty list.
    LibraryRequest compile = request("");
    compile.phase_markers = PhaseMarkers::on;
    EXPECT_TRUE(resolve_sketch_libraries(*context, compile, compile_output.sinks()).libraries.empty());
    EXPECT_EQ(compile_output.err, Texts{"[ZARNQ-PHASE] libraries-resolved"});
    EXPECT_EQ(compile_output.out, Texts{"[LibShim] Final Libs passed to builder (sorted): []"});
}

// Follows one context through a series of changes on disk. Two equal results in a row mean that
// the cache answered; an unequal one means that the change was noticed. Each step compares with
// the list of the step before, so their order matters.
TEST_F(LibraryResolution, CachesHitOnlyWhileSignaturesHold) {
    const auto context = make_context();
    const auto collect = [&] {
        return collect_library_candidates_cached(*context, *engine::fqbn::BoardTarget::decode(k_fqbn), "avr",
                                                 "arduino_avr_uno");
    };
    const CandidateList first = collect();
    EXPECT_EQ(collect(), first);

    // Touched without a change of content: the modification time is part of the signature.
    const stdfs::path flat_header = data() / "libraries/Flat/Flat.h";
    // Moving the file's own time by five seconds needs no waiting and shows even on a file system
    // with coarse timestamps.
    stdfs::last_write_time(flat_header, stdfs::last_write_time(flat_header) + std::chrono::seconds(5));
    const CandidateList touched = collect();
    EXPECT_NE(touched, first);
    // The new listing must be cached in its turn, not made again on each call.
    EXPECT_EQ(collect(), touched);

    // An edited header with a new header beside it: listed afresh.
    put(data() / "libraries/Modern/src/Modern.h", "#pragma once\n");
    put(data() / "libraries/Modern/src/extra/More.h", "");
    const CandidateList edited = collect();
    EXPECT_NE(edited, touched);
    const auto modern = std::find_if(edited->begin(), edited->end(), [](const LibraryCandidate& c) {
        return c.folder.filename() == "Modern";
    });
    ASSERT_NE(modern, edited->end());
    // Source names are relative to src, not to the library's folder: extra/More.h, without src/ in
    // front. The set also shows that a header in a new subfolder is found.
    EXPECT_EQ(modern->source_files, (std::set<std::string>{"Modern.h", "extra/More.h"}));

    // An added library changes the root's fingerprint.
    put(data() / "libraries/Added/Added.h", "");
    const CandidateList added = collect();
    // Exactly one more candidate: the new folder is picked up and the others are neither lost nor
    // listed twice.
    EXPECT_EQ(added->size(), edited->size() + 1);
}

TEST_F(LibraryResolution, HeaderIndexSurvivesARestart) {
    const stdfs::path index_file = header_index_cache_path(data());
    Paths first_result;
    {
        // The context lives only in this block, so when the second one is made, nothing of the
        // first is left but its files.
        const auto context = make_context();
        Output output;
        first_result = resolve_sketch_libraries(*context, request(k_sketch), output.sinks()).libraries;
    }
    ASSERT_TRUE(stdfs::exists(index_file));
    const std::string written = testing::read_file(index_file);
    // The index is keyed by the library's absolute folder, with an object of details as the value.
    EXPECT_NE(written.find(fmt::format("\"{}\": {{", (data() / "libraries/EEPROM").string())),
              std::string::npos);
    const auto written_time = stdfs::last_write_time(index_file);

    // A restarted process reads every listing from the file: nothing new is stored, so the flush
    // at the end of the chain leaves the file alone, and the result is the same.
    const auto context = make_context();
    Output output;
    EXPECT_EQ(resolve_sketch_libraries(*context, request(k_sketch), output.sinks()).libraries, first_result);
    EXPECT_EQ(testing::read_file(index_file), written);
    // Equal content alone would not show a rewrite with the same bytes; the unchanged time does.
    EXPECT_EQ(stdfs::last_write_time(index_file), written_time);
}

// The messages come from the installed compiler, so the parser is tested on its real wording. Each
// header is missing from the toolchain, and the include fails before main matters.
TEST(MissingHeaderDiagnosis, RealCompilerLines) {
    ZARN_REQUIRE_TOOL("avr-g++");
    testing::TempDir dir;
    Texts headers;
    for (const std::string header : {"Adafruit_BME280.h", "DHT.h", "Adafruit_SSD1306.h"}) {
        const stdfs::path source = dir / (header + ".cpp");
        testing::write_file(source, "#include <" + header + ">\nint main() { return 0; }\n");
        const testing::CommandResult run = testing::run_command(
            fmt::format("avr-g++ -mmcu=atmega328p -c '{}' -o /dev/null 2>&1", source.string()));
        EXPECT_NE(run.exit_code, 0);
        // Checks the premise first: if the compiler words its error differently, the failure
        // appears here with the full output and not as a puzzling parser result.
        EXPECT_NE(run.output.find("fatal error: " + header + ": No such file or directory"),
                  std::string::npos)
            << run.output;
        const Texts found = parse_missing_header(run.output);
        // Appending the results of all runs lets one comparison show that each output gave exactly
        // one header, in the order of the runs.
        headers.insert(headers.end(), found.begin(), found.end());
    }
    EXPECT_EQ(headers, (Texts{"Adafruit_BME280.h", "DHT.h", "Adafruit_SSD1306.h"}));
    // The suggestions are compared as ordered lists: four names for Adafruit_BME280.h and
    // Adafruit_SSD1306.h, two for DHT.h, which has no Adafruit_ prefix and still maps to a
    // library.
    EXPECT_EQ(
        map_header_to_adafruit_libraries(headers[0]),
        (Texts{"Adafruit BME280 Library", "Adafruit Unified Sensor", "Adafruit BusIO", "Adafruit Bme280"}));
    EXPECT_EQ(map_header_to_adafruit_libraries(headers[1]),
              (Texts{"DHT sensor library", "Adafruit Unified Sensor"}));
    EXPECT_EQ(
        map_header_to_adafruit_libraries(headers[2]),
        (Texts{"Adafruit Ssd1306 Library", "Adafruit Ssd1306", "Adafruit BusIO", "Adafruit Unified Sensor"}));
}

}  // namespace
}  // namespace zarn::engine::libraries
