#include "engine/libraries/resolution_pipeline.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <tuple>
#include <vector>

#include "engine/libraries/test_trees.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"
#include "platform/fs/running_program.hpp"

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

// A sketchbook library described by library.json alone, which the shim step copies (and reports on
// each run), and a context whose clock counts every file of the test as settled.
struct ReuseFixture {
    // A new fixture, or the one another process made at `made_at` as it left it.
    explicit ReuseFixture(const stdfs::path& made_at = {})
        : root(made_at.empty() ? stdfs::canonical(dir.path()) : made_at), test(root) {
        test.context.reuse_clock = [] {
            std::timespec later = platform::fs::file_clock_now();
            later.tv_sec += 60;
            return later;
        };
        if (made_at.empty()) {
            // The data root as the application keeps it: the header index's folder exists.
            stdfs::create_directories(root / "data/state");
            make_files(sketchbook / "Pkg", {{"library.json", "{\"name\": \"Pkg\"}"}, {"src/Pkg.h", ""}});
        }
        request.board = *fqbn::BoardTarget::decode("arduino:avr:uno");
        request.resolved = request.board;
        request.board_key = "arduino_avr_uno";
        request.toolchain_root = root / "toolchain";
        request.sketch_code = "#include <Pkg.h>\n#include <Extra.h>\n";
    }

    // The folders' names and the lines the run wrote; `ran` tells whether any step of the chain ran.
    struct Run {
        Texts folders;
        Texts log;
        bool ran = false;
    };
    Run resolve() {
        Run run;
        const std::size_t shim_lines = test.lines->size();
        const LibraryResolution result = resolve_sketch_libraries(
            test.context, request, {[&](std::string_view l) { run.log.emplace_back(l); }, [](std::string_view) {}});
        for (const stdfs::path& folder : result.libraries) {
            run.folders.push_back(folder.filename().native().substr(0, folder.filename().native().find('_')));
        }
        run.ran = test.lines->size() != shim_lines;
        // As the compile does once it answered.
        EXPECT_TRUE(test.context.write_kept());
        return run;
    }

    // What a new process of the same data root starts with: the records on disk, nothing in memory.
    void restart() {
        for (platform::fs::KeptRecords* kept :
             {&test.context.kept_resolutions, &test.context.kept_offers, &test.context.kept_walks}) {
            kept->reset();
        }
        test.context.forget_resolutions();
        platform::fs::reset_file_memos();
    }

    TempDir dir;
    stdfs::path root;
    test_trees::TestContext test;
    stdfs::path sketchbook = root / "toolchain/sketchbook/libraries";
    LibraryRequest request;
};

// The same content in place of a file's, with its times put back as a user can (touch -r).
void rewrite_keeping_times(const stdfs::path& file, std::string_view content) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    testing::write_file(file, content);
    const std::timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(ResolutionReuse, AnUnchangedResolutionIsReusedWithItsLines) {
    ReuseFixture fixture;
    const ReuseFixture::Run first = fixture.resolve();
    ASSERT_TRUE(first.ran);
    EXPECT_EQ(first.folders, Texts{"Pkg"});
    const ReuseFixture::Run second = fixture.resolve();
    EXPECT_FALSE(second.ran);
    EXPECT_EQ(second.folders, first.folders);
    // The same lines, the steps' timings aside.
    ASSERT_EQ(second.log.size(), first.log.size());
    for (std::size_t index = 0; index < first.log.size(); ++index) {
        if (!first.log[index].starts_with("[Timing")) {
            EXPECT_EQ(second.log[index], first.log[index]);
        }
    }
}

// No compile's answer waits on the records for the next process: the resolution only keeps them, and
// its owner writes them.
TEST(ResolutionReuse, AResolutionLeavesWritingItsRecordsToItsOwner) {
    ReuseFixture fixture;
    (void)resolve_sketch_libraries(fixture.test.context, fixture.request, {[](std::string_view) {}, [](std::string_view) {}});
    const stdfs::path data = fixture.root / "data";
    EXPECT_FALSE(stdfs::exists(kept_resolutions_path(data)));
    EXPECT_FALSE(stdfs::exists(kept_offers_path(data)));
    ASSERT_TRUE(fixture.test.context.write_kept());
    EXPECT_TRUE(stdfs::exists(kept_resolutions_path(data)));
    EXPECT_TRUE(stdfs::exists(kept_offers_path(data)));
}

TEST(ResolutionReuse, AnyChangeToWhatTheStageReadsResolvesAgain) {
    const std::vector<std::pair<std::string, std::function<void(ReuseFixture&)>>> changes = {
        {"include set changed",
         [](ReuseFixture& f) {
             make_files(f.sketchbook / "Extra", {{"Extra.h", ""}, {"library.properties", "name=Extra\n"}});
             f.request.sketch_code = "#include <Pkg.h>\n";
             f.resolve();
             f.request.sketch_code += "#include <Extra.h>\n";
         }},
        {"library added that resolves an include",
         [](ReuseFixture& f) {
             make_files(f.sketchbook / "Extra", {{"Extra.h", ""}, {"library.properties", "name=Extra\n"}});
         }},
        {"library file changed, same size, times put back",
         [](ReuseFixture& f) {
             make_files(f.sketchbook / "Extra",
                        {{"Extra.h", ""}, {"library.properties", "name=Extra\narchitectures=sam\n"}});
             f.resolve();
             rewrite_keeping_times(f.sketchbook / "Extra/library.properties", "name=Extra\narchitectures=avr\n");
         }},
        {"board changed",
         [](ReuseFixture& f) {
             make_files(f.root / "desktop/Zarn/boards/arduino_avr_nano/libraries/Extra", {{"Extra.h", ""}});
             f.resolve();
             f.request.board = *fqbn::BoardTarget::decode("arduino:avr:nano");
             f.request.resolved = f.request.board;
             f.request.board_key = "arduino_avr_nano";
         }},
        {"library reached through a link loop beside it",
         [](ReuseFixture& f) {
             stdfs::create_directory_symlink(f.sketchbook / "Loop", f.sketchbook / "Loop");
             f.resolve();
             make_files(f.sketchbook / "Extra", {{"Extra.h", ""}, {"library.properties", "name=Extra\n"}});
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        ReuseFixture fixture;
        ASSERT_TRUE(fixture.resolve().ran);
        change(fixture);
        const ReuseFixture::Run changed = fixture.resolve();
        EXPECT_TRUE(changed.ran);
        EXPECT_NE(std::find(changed.folders.begin(), changed.folders.end(), "Extra"), changed.folders.end());
    }
}

// A library installed or removed makes new only the resolutions it can change: one that provides, or
// declares, none of the sketch's headers, carries no BusIO and is named by no dependency keeps them.
TEST(ResolutionReuse, ALibraryInstalledOrRemovedResolvesAgainOnlyWhereItCanChangeTheAnswer) {
    struct Row {
        std::string name;
        std::function<void(ReuseFixture&)> before;  // run before the first resolution
        std::function<void(ReuseFixture&)> change;
        bool resolves_again;
    };
    const auto nothing = [](ReuseFixture&) {};
    const auto install_other = [](ReuseFixture& f) {
        make_files(f.sketchbook / "Other", {{"Other.h", ""}, {"Other.cpp", ""}, {"library.properties", "name=Other\n"}});
    };
    const std::vector<Row> rows = {
        {"a library providing none of the headers installed", nothing, install_other, false},
        {"the same in the board's platform",
         [](ReuseFixture& f) {
             make_files(f.root / "toolchain/packages/arduino/hardware/avr/1.8.6",
                        {{"platform.txt", ""}, {"libraries/Wire/Wire.h", ""}});
         },
         [](ReuseFixture& f) {
             make_files(f.root / "toolchain/packages/arduino/hardware/avr/1.8.6/libraries/Other", {{"Other.h", ""}});
         },
         false},
        {"a library providing none of the headers removed", install_other,
         [](ReuseFixture& f) { stdfs::remove_all(f.sketchbook / "Other"); }, false},
        {"a file beside the libraries", nothing,
         [](ReuseFixture& f) { testing::write_file(f.sketchbook / "readme.txt", "libraries"); }, false},
        {"a library whose file is named like a header, in a folder of its own", nothing,
         [](ReuseFixture& f) { make_files(f.sketchbook / "Other", {{"deep/inside/Extra.h", ""}}); }, true},
        {"a library whose file is named like a header in another letter case", nothing,
         [](ReuseFixture& f) { make_files(f.sketchbook / "Other", {{"extra.h", ""}, {"EXTRA.H", ""}}); }, false},
        {"a source of a library providing none of the headers edited", install_other,
         [](ReuseFixture& f) { testing::write_file(f.sketchbook / "Other/Other.cpp", "int other = 1;\n"); }, false},
        {"a file named like a header added deep inside a library providing none",
         [](ReuseFixture& f) { make_files(f.sketchbook / "Other", {{"src/deep/Other.h", ""}}); },
         [](ReuseFixture& f) { make_files(f.sketchbook / "Other", {{"src/deep/Extra.h", ""}}); }, true},
        {"a library declaring a header", nothing,
         [](ReuseFixture& f) {
             make_files(f.sketchbook / "Other", {{"Other.h", ""}, {"library.properties", "name=Other\nincludes=Extra.h\n"}});
         },
         true},
        {"a library a providing one depends on", nothing,
         [](ReuseFixture& f) { make_files(f.sketchbook / "Helper Kit", {{"Helper.h", ""}}); }, true},
        {"a library carrying BusIO", nothing,
         [](ReuseFixture& f) { make_files(f.sketchbook / "Bus", k_busio_files); }, true},
        {"the library a providing one depends on removed",
         [](ReuseFixture& f) { make_files(f.sketchbook / "Helper Kit", {{"Helper.h", ""}}); },
         [](ReuseFixture& f) { stdfs::remove_all(f.sketchbook / "Helper Kit"); }, true},
        {"a header of the providing library edited, times put back", nothing,
         [](ReuseFixture& f) { rewrite_keeping_times(f.sketchbook / "Pkg/src/Pkg.h", "int changed;\n"); },
         true},
    };
    // In the process that resolved, and in the next one, whose walks of the library folders come from
    // their record without the files listed by name.
    for (const bool restarted : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name + (restarted ? ", restarted" : ""));
            ReuseFixture fixture;
            make_files(fixture.sketchbook / "Pkg",
                       {{"library.json", "{\"name\": \"Pkg\", \"dependencies\": {\"Helper Kit\": \"*\"}}"}});
            row.before(fixture);
            ASSERT_TRUE(fixture.resolve().ran);
            if (restarted) {
                fixture.restart();
            }
            ASSERT_FALSE(fixture.resolve().ran);
            row.change(fixture);
            EXPECT_EQ(fixture.resolve().ran, row.resolves_again);
        }
    }
}

// A resolution made again among many libraries the sketch's headers cannot reach looks at none of them,
// and answers what it answers without them: an include added or removed, a board switch, and a library
// installed that provides a header, which is then looked at.
TEST(ResolutionReuse, AResolutionMadeAgainLooksOnlyAtTheLibrariesThatCanChangeItsAnswer) {
    constexpr int k_unrelated = 40;
    // Metadata of a real library's size: what a look at an unrelated library would read.
    const std::string padding(64 * 1024, '#');
    struct Row {
        std::string name;
        std::function<void(ReuseFixture&)> change;
        Texts folders;
        Texts unmatched;
    };
    const auto install_extra = [](ReuseFixture& f) {
        make_files(f.sketchbook / "Extra", {{"Extra.h", ""}, {"library.properties", "name=Extra\n"}});
    };
    const std::vector<Row> rows = {
        {"include added", [](ReuseFixture& f) { f.request.sketch_code += "#include <More.h>\n"; }, {"Pkg"},
         {"Extra.h", "More.h"}},
        {"include removed", [](ReuseFixture& f) { f.request.sketch_code = "#include <Pkg.h>\n"; }, {"Pkg"}, {}},
        {"board switch",
         [](ReuseFixture& f) {
             f.request.board = *fqbn::BoardTarget::decode("arduino:avr:nano");
             f.request.resolved = f.request.board;
             f.request.board_key = "arduino_avr_nano";
         },
         {"Pkg"}, {"Extra.h"}},
        {"a library installed that provides the header", install_extra, {"Pkg", "Extra"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto resolved = [&](bool unrelated_installed, std::uint64_t* read) {
            ReuseFixture fixture;
            if (unrelated_installed) {
                for (int index = 0; index < k_unrelated; ++index) {
                    const std::string name = "Unrelated" + std::to_string(index);
                    make_files(fixture.sketchbook / name,
                               {{"src/" + name + ".h", ""}, {"src/" + name + ".cpp", ""},
                                {"library.properties", "name=" + name + "\n" + padding + "\n"}});
                }
            }
            EXPECT_TRUE(fixture.resolve().ran);
            row.change(fixture);
            const std::uint64_t before = testing::bytes_read_by_this_process();
            const LibraryResolution result =
                resolve_sketch_libraries(fixture.test.context, fixture.request, {[](std::string_view) {}, [](std::string_view) {}});
            *read = testing::bytes_read_by_this_process() - before;
            Texts folders;
            for (const stdfs::path& folder : result.libraries) {
                folders.push_back(folder.filename().native().substr(0, folder.filename().native().find('_')));
            }
            return std::tuple{folders, result.unmatched_headers, result.resolved_report.size(),
                              result.installed_report.size()};
        };
        std::uint64_t read_among_unrelated = 0;
        std::uint64_t read_alone = 0;
        const auto among_unrelated = resolved(true, &read_among_unrelated);
        const auto alone = resolved(false, &read_alone);
        EXPECT_EQ(std::get<0>(among_unrelated), row.folders);
        EXPECT_EQ(std::get<1>(among_unrelated), row.unmatched);
        EXPECT_EQ(among_unrelated, alone) << "the unrelated libraries changed the answer";
        EXPECT_LT(read_among_unrelated, read_alone + padding.size()) << "an unrelated library was looked at";
    }
}

// A restarted app takes a resolution from the record the one before wrote, proven by the same versions.
TEST(ResolutionReuse, ARestartedProcessTakesTheRecordedResolutionWhileItsProofHolds) {
    const std::vector<std::tuple<std::string, std::function<void(ReuseFixture&)>, bool>> rows = {
        {"nothing changed", [](ReuseFixture&) {}, false},
        {"a library providing none of the headers installed",
         [](ReuseFixture& f) { make_files(f.sketchbook / "Other", {{"Other.h", ""}}); }, false},
        {"a file of the library handed on changed, times put back",
         [](ReuseFixture& f) { rewrite_keeping_times(f.sketchbook / "Pkg/src/Pkg.h", "int y;\n"); }, true},
        {"a library providing a header installed",
         [](ReuseFixture& f) { make_files(f.sketchbook / "Extra", {{"Extra.h", ""}}); }, true},
        {"the record cut off",
         [](ReuseFixture& f) {
             const stdfs::path record = kept_resolutions_path(f.root / "data");
             ASSERT_TRUE(stdfs::exists(record));
             stdfs::resize_file(record, stdfs::file_size(record) / 2);
         },
         true},
    };
    for (const auto& [name, change, resolves_again] : rows) {
        SCOPED_TRACE(name);
        ReuseFixture fixture;
        ASSERT_TRUE(fixture.resolve().ran);
        change(fixture);
        fixture.restart();
        const ReuseFixture::Run restarted = fixture.resolve();
        EXPECT_EQ(restarted.ran, resolves_again);
        EXPECT_NE(std::find(restarted.folders.begin(), restarted.folders.end(), "Pkg"), restarted.folders.end());
        // Kept in the memo again: the next compile of the process finds it there.
        EXPECT_FALSE(fixture.resolve().ran);
    }
}

// Not a test of its own: the process `ARestartedProcessTakesBackEveryUnchangedResolution` starts, twice,
// on the fixture it made. Each sketch of the file it names is resolved twice; a line per sketch tells
// whether each resolution ran and which folders it answered.
TEST(ResolutionReuse, DISABLED_ResolvesTheSketchesInAProcessOfItsOwn) {
    const char* fixture_root = std::getenv("ZARN_TEST_REUSE_ROOT");
    ASSERT_NE(fixture_root, nullptr);
    ReuseFixture fixture{stdfs::path(fixture_root)};
    const std::string sketches = testing::read_file(fixture.root / "sketches.txt");
    std::string lines;
    for (std::string_view rest = sketches; !rest.empty();) {
        const std::size_t end = rest.find("\n\n");
        fixture.request.sketch_code = std::string(rest.substr(0, end)) + "\n";
        rest.remove_prefix(std::min(rest.size(), end == std::string_view::npos ? rest.size() : end + 2));
        for (int time = 0; time < 2; ++time) {
            const ReuseFixture::Run run = fixture.resolve();
            lines += (run.ran ? "ran" : "reused") + std::string(" ") + fmt::format("{}", fmt::join(run.folders, ",")) +
                     (time == 0 ? " | " : "\n");
        }
    }
    testing::write_file(fixture.root / "runs.txt", lines);
}

// A restarted app takes back the resolutions of sketches whose libraries come from the sketchbook, in the
// layouts real libraries ship: flat ones with folders of their own, one depending on the other, a src tree,
// examples. Two processes one after the other on the same data root: the first makes each resolution (and
// finds it again), the second takes every one back.
TEST(ResolutionReuse, ARestartedProcessTakesBackEveryUnchangedResolution) {
    ReuseFixture fixture;
    make_files(fixture.sketchbook / "OneWire",
               {{"library.properties", "name=OneWire\nversion=2.3.8\n"}, {"OneWire.h", ""}, {"OneWire.cpp", ""},
                {"util/OneWire_direct_gpio.h", ""}, {"util/OneWire_direct_regtype.h", ""},
                {"examples/DS18x20_Temperature/DS18x20_Temperature.ino", ""}});
    make_files(fixture.sketchbook / "DallasTemperature",
               {{"library.properties", "name=DallasTemperature\nversion=4.0.5\ndepends=OneWire\n"},
                {"library.json", "{\"name\": \"DallasTemperature\", \"dependencies\": {\"OneWire\": \"*\"}}"},
                {"DallasTemperature.h", "#include <OneWire.h>\n"}, {"DallasTemperature.cpp", ""},
                {".github/workflows/ci.yml", ""}, {"examples/Simple/Simple.ino", ""},
                {"examples/Multiple/Multiple.ino", ""}});
    make_files(fixture.sketchbook / "ArduinoJson",
               {{"library.properties", "name=ArduinoJson\n"}, {"src/ArduinoJson.h", ""},
                {"src/ArduinoJson/Document/JsonDocument.hpp", ""},
                {"examples/JsonGeneratorExample/JsonGeneratorExample.ino", ""}});
    // Each names Pkg too, whose shim step tells whether the chain ran.
    testing::write_file(fixture.root / "sketches.txt",
                        "#include <Pkg.h>\n#include <DallasTemperature.h>\n#include <OneWire.h>\n\n"
                        "#include <Pkg.h>\n#include <DallasTemperature.h>\n\n"
                        "#include <Pkg.h>\n#include <ArduinoJson.h>\n\n"
                        "#include <Pkg.h>\n#include <OneWire.h>\n#include <EEPROM.h>");
    const auto in_a_process_of_its_own = [&fixture] {
        const testing::CommandResult result = testing::run_command(fmt::format(
            "ZARN_TEST_REUSE_ROOT='{}' '{}' --gtest_also_run_disabled_tests "
            "--gtest_filter=ResolutionReuse.DISABLED_ResolvesTheSketchesInAProcessOfItsOwn 2>&1",
            fixture.root.string(), platform::fs::running_program().value().string()));
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return testing::read_file(fixture.root / "runs.txt");
    };
    EXPECT_EQ(in_a_process_of_its_own(), "ran Pkg,DallasTemperature,OneWire | reused Pkg,DallasTemperature,OneWire\n"
                                         "ran Pkg,DallasTemperature,OneWire | reused Pkg,DallasTemperature,OneWire\n"
                                         "ran Pkg,ArduinoJson | reused Pkg,ArduinoJson\n"
                                         "ran Pkg,OneWire | reused Pkg,OneWire\n");
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        EXPECT_EQ(in_a_process_of_its_own(), "reused Pkg,DallasTemperature,OneWire | reused Pkg,DallasTemperature,OneWire\n"
                                             "reused Pkg,DallasTemperature,OneWire | reused Pkg,DallasTemperature,OneWire\n"
                                             "reused Pkg,ArduinoJson | reused Pkg,ArduinoJson\n"
                                             "reused Pkg,OneWire | reused Pkg,OneWire\n");
    }
}

// The record for the next process holds the resolutions most recently used: one the process's memo
// answered comes before one made since.
TEST(ResolutionReuse, AResolutionTheMemoAnswersIsRenewedInTheRecord) {
    ReuseFixture fixture;
    const std::string only_pkg = "#include <Pkg.h>\n";
    fixture.request.sketch_code = only_pkg;
    ASSERT_TRUE(fixture.resolve().ran);
    fixture.request.sketch_code = only_pkg + "#include <Extra.h>\n";
    ASSERT_TRUE(fixture.resolve().ran);
    fixture.request.sketch_code = only_pkg;
    ASSERT_FALSE(fixture.resolve().ran);
    // Written once something else is kept, as the next compile's records are.
    fixture.request.sketch_code = only_pkg + "#include <More.h>\n";
    ASSERT_TRUE(fixture.resolve().ran);
    const std::string record = testing::read_file(kept_resolutions_path(fixture.root / "data"));
    const std::size_t renewed = record.find("\\nPkg.h\\u0000\"");
    const std::size_t made_since = record.find("Extra.h\\u0000Pkg.h\\u0000\"");
    ASSERT_NE(renewed, std::string::npos) << record.substr(0, 400);
    ASSERT_NE(made_since, std::string::npos) << record.substr(0, 400);
    EXPECT_LT(renewed, made_since);
}

// A restarted app takes what each library offers from the record the one before wrote, proven by the
// same versions: it reads no library the sketch's headers cannot reach, until one of them changes.
TEST(ResolutionReuse, ARestartedProcessReadsNoLibraryWhoseOfferIsRecorded) {
    const std::string padding(64 * 1024, '#');
    const std::vector<std::tuple<std::string, std::function<void(ReuseFixture&)>, bool>> rows = {
        {"nothing changed", [](ReuseFixture&) {}, false},
        {"an unrelated library's metadata rewritten to declare a header, times put back",
         [&](ReuseFixture& f) {
             rewrite_keeping_times(f.sketchbook / "Unrelated3/library.properties",
                                   "name=Unrelated3\nincludes=Extra.h\n" + padding + "\n");
         },
         true},
    };
    for (const auto& [name, change, resolves_again] : rows) {
        SCOPED_TRACE(name);
        ReuseFixture fixture;
        for (int index = 0; index < 20; ++index) {
            const std::string library = "Unrelated" + std::to_string(index);
            make_files(fixture.sketchbook / library, {{"src/" + library + ".h", ""},
                                                      {"library.properties", "name=" + library + "\n" + padding + "\n"}});
        }
        ASSERT_TRUE(fixture.resolve().ran);
        change(fixture);
        fixture.restart();
        const std::uint64_t before = testing::bytes_read_by_this_process();
        EXPECT_EQ(fixture.resolve().ran, resolves_again);
        const std::uint64_t read = testing::bytes_read_by_this_process() - before;
        // The changed library alone is read, for its offer and then by the resolution it now takes part in.
        EXPECT_LT(read, (resolves_again ? 3 : 1) * padding.size()) << "an unrelated library was read again";
    }
}

// A day of library changes: one reinstalled again and again in its folder, others installed under new
// folder names and removed. The offers kept for the next process hold one record per live library folder,
// the gone ones dropped once a resolution lists another.
TEST(ResolutionReuse, TheKeptOffersHoldOneRecordPerLiveLibraryFolder) {
    ReuseFixture fixture;
    fixture.request.sketch_code = "#include <Pkg.h>\n#include <Churn.h>\n#include <Last.h>\n";
    const auto install = [&](const std::string& folder, const std::string& version) {
        stdfs::remove_all(fixture.sketchbook / folder);
        make_files(fixture.sketchbook / folder, {{"src/" + folder + ".h", ""},
                                                 {"library.properties", "name=" + folder + "\nversion=" + version + "\n"}});
    };
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE(cycle);
        install("Churn", "1." + std::to_string(cycle));
        install("Passing" + std::to_string(cycle), "1.0");
        (void)fixture.resolve();
        stdfs::remove_all(fixture.sketchbook / ("Passing" + std::to_string(cycle)));
    }
    install("Last", "1.0");
    EXPECT_EQ(fixture.resolve().folders, (Texts{"Pkg", "Churn", "Last"}));
    const std::string record = testing::read_file(kept_offers_path(fixture.root / "data"));
    Texts folders;
    for (std::size_t at = record.find("library-offer:"); at != std::string::npos;
         at = record.find("library-offer:", at + 1)) {
        const std::string key = record.substr(at, record.find("\\n", at) - at);
        folders.push_back(key.substr(key.rfind('/') + 1));
    }
    std::ranges::sort(folders);
    EXPECT_EQ(folders, (Texts{"Churn", "Last", "Pkg"}));
}

// Libraries of names never seen again come and go in one process (a day of installs and removals): what
// the process keeps for them goes with them, so it holds what a new process on the same libraries holds.
TEST(ResolutionReuse, WhatTheProcessKeepsForLibrariesThatWentGoesWithThem) {
    ReuseFixture fixture;
    platform::fs::reset_file_memos();
    fixture.request.sketch_code = "#include <Pkg.h>\n#include <Last.h>\n";
    std::vector<std::size_t> kept;
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE(cycle);
        const std::string name = "Passing" + std::to_string(cycle);
        make_files(fixture.sketchbook / name, {{"src/" + name + ".h", ""}, {"src/" + name + ".cpp", ""},
                                               {"library.properties", "name=" + name + "\n"}});
        fixture.request.sketch_code = "#include <Pkg.h>\n#include <" + name + ".h>\n";
        EXPECT_EQ(fixture.resolve().folders, (Texts{"Pkg", name}));
        stdfs::remove_all(fixture.sketchbook / name);
        fixture.request.sketch_code = "#include <Pkg.h>\n";
        EXPECT_EQ(fixture.resolve().folders, Texts{"Pkg"});
        kept.push_back(platform::fs::file_memo().size());
    }
    make_files(fixture.sketchbook / "Last", {{"src/Last.h", ""}, {"library.properties", "name=Last\n"}});
    // The sketches the day ends with, each resolved and then reused.
    const auto end_of_day = [&fixture] {
        for (const auto& [sketch, folders] : {std::pair{"#include <Pkg.h>\n#include <Last.h>\n", Texts{"Pkg", "Last"}},
                                              std::pair{"#include <Pkg.h>\n", Texts{"Pkg"}}}) {
            fixture.request.sketch_code = sketch;
            EXPECT_EQ(fixture.resolve().folders, folders);
            EXPECT_FALSE(fixture.resolve().ran);
        }
        return platform::fs::file_memo().size();
    };
    const std::size_t long_process = end_of_day();
    fixture.restart();
    EXPECT_EQ(long_process, end_of_day()) << "kept after each cycle: " << ::testing::PrintToString(kept);
}

// A compile that needed no resolution prepares what every library offers once it answered: the sketch's
// first library header then reads none of the libraries that cannot change its answer.
TEST(ResolutionReuse, PreparedOffersSpareTheFirstLibraryHeaderReadingEveryLibrary) {
    const std::string padding(64 * 1024, '#');
    for (const bool prepared : {true, false}) {
        SCOPED_TRACE(prepared ? "prepared" : "not prepared");
        ReuseFixture fixture;
        for (int index = 0; index < 20; ++index) {
            const std::string library = "Unrelated" + std::to_string(index);
            make_files(fixture.sketchbook / library, {{"src/" + library + ".h", ""},
                                                      {"library.properties", "name=" + library + "\n" + padding + "\n"}});
        }
        fixture.request.sketch_code = "void setup() {}\n";
        EXPECT_FALSE(fixture.resolve().folders.size());
        if (prepared) {
            prepare_library_offers(fixture.test.context, fixture.request);
        }
        fixture.request.sketch_code = "#include <Pkg.h>\n";
        const std::uint64_t before = testing::bytes_read_by_this_process();
        EXPECT_EQ(fixture.resolve().folders, Texts{"Pkg"});
        const std::uint64_t read = testing::bytes_read_by_this_process() - before;
        if (prepared) {
            EXPECT_LT(read, padding.size()) << "an unrelated library was read by the resolution";
        } else {
            EXPECT_GT(read, 20 * padding.size());
        }
        platform::fs::reset_file_memos();
    }
}

TEST(ResolutionReuse, ARemovedLibraryOrShimResolvesAgain) {
    for (const bool shim : {false, true}) {
        SCOPED_TRACE(shim ? "shim folder removed" : "library removed");
        ReuseFixture fixture;
        const ReuseFixture::Run first = fixture.resolve();
        ASSERT_EQ(first.folders, Texts{"Pkg"});
        stdfs::remove_all(shim ? fixture.root / "shims" : fixture.sketchbook / "Pkg");
        const ReuseFixture::Run second = fixture.resolve();
        EXPECT_TRUE(second.ran || !shim);
        EXPECT_EQ(second.folders, shim ? Texts{"Pkg"} : Texts{});
    }
}

// The shims a resolution makes (a library described by library.json alone, NeoPixel pruned to its AVR
// sources) are its own: the next compile reuses it at once, while only what it read must have settled.
TEST(ResolutionReuse, AResolutionThatMadeItsShimsIsReusedAtOnce) {
    ReuseFixture fixture;
    make_files(fixture.sketchbook / "NeoPixel",
               {{"Adafruit_NeoPixel.h", ""}, {"Adafruit_NeoPixel.cpp", ""}, {"esp.c", ""}});
    fixture.request.sketch_code += "#include <Adafruit_NeoPixel.h>\n";
    // A clock two seconds ahead, started once the file clock moved past the fixture's writes: what was
    // written before a run counts as settled, what the run writes does not. Every entry counts, folders
    // too: a folder can change after the last file written in it.
    std::vector<platform::fs::FileVersion> written;
    for (const auto& entry : stdfs::recursive_directory_iterator(fixture.root)) {
        const auto version = platform::fs::file_version(entry.path(), platform::fs::FinalLink::refuse);
        ASSERT_TRUE(version);
        written.push_back(*version);
    }
    while (!std::ranges::all_of(written, [](const platform::fs::FileVersion& version) {
        return platform::fs::changed_before(version, platform::fs::file_clock_now());
    })) {
    }
    fixture.test.context.reuse_clock = [] {
        std::timespec ahead = platform::fs::file_clock_now();
        ahead.tv_sec += 2;
        return ahead;
    };
    const ReuseFixture::Run first = fixture.resolve();
    ASSERT_TRUE(first.ran);
    EXPECT_EQ(first.folders, (Texts{"NeoPixel", "Pkg"}));
    ASSERT_TRUE(stdfs::exists(fixture.root / "shims"));
    const ReuseFixture::Run second = fixture.resolve();
    EXPECT_FALSE(second.ran);
    EXPECT_EQ(second.folders, first.folders);
}

TEST(ResolutionReuse, FilesChangedJustBeforeTheReadAreNeverReused) {
    ReuseFixture fixture;
    fixture.test.context.reuse_clock = platform::fs::file_clock_now;
    ASSERT_TRUE(fixture.resolve().ran);
    EXPECT_TRUE(fixture.resolve().ran);
}

// A library is looked for only for a header the board's compiler lacks, whatever the header's name: a
// library holding the compiler's own headers is used on a board whose compiler lacks them (as an ESP32's
// lacks AVR's), never on one whose compiler has them. One context for every row: a resolution kept for
// one compiler's search is not another's.
TEST(ResolutionPipeline, AHeaderNamesALibraryOnlyWhereTheCompilerLacksIt) {
    TempDir dir;
    const stdfs::path root = stdfs::canonical(dir.path());
    test_trees::TestContext test{root};
    const stdfs::path avr = root / "avr-gcc/include";
    const stdfs::path esp = root / "xtensa-gcc/include";
    const stdfs::path core = root / "core";
    make_files(avr, {{"limits.h", ""}, {"string.h", ""}, {"util/delay.h", ""}, {"avr/pgmspace.h", ""}});
    make_files(esp, {{"limits.h", ""}, {"string.h", ""}});
    make_files(core, {{"Arduino.h", ""}});
    const stdfs::path shadow = root / "toolchain/sketchbook/libraries/Shadow";
    make_files(shadow, {{"library.properties", "name=Shadow\nversion=1.0.0\narchitectures=*\n"},
                        {"src/limits.h", ""},
                        {"src/string.h", ""},
                        {"src/util/delay.h", ""},
                        {"src/avr/pgmspace.h", ""},
                        {"src/Shadow.cpp", ""}});
    const auto search_of = [&](const stdfs::path& compiler) {
        return std::make_shared<const CompilerSearch>(CompilerSearch{{{}, {core, compiler}}, 1});
    };
    struct Row {
        std::string header;
        std::shared_ptr<const CompilerSearch> search;
        Paths libraries;
    };
    const std::vector<Row> rows{
        {"limits.h", search_of(avr), {}},
        {"util/delay.h", search_of(avr), {}},
        {"avr/pgmspace.h", search_of(avr), {}},
        {"avr/pgmspace.h", search_of(esp), {shadow}},
        {"util/delay.h", search_of(esp), {shadow}},
        {"string.h", search_of(esp), {}},
        {"Arduino.h", search_of(esp), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header + " with " + row.search->folders.angled.back().parent_path().filename().string());
        LibraryRequest request;
        request.board = *fqbn::BoardTarget::decode("arduino:avr:uno");
        request.resolved = request.board;
        request.board_key = "arduino_avr_uno";
        request.toolchain_root = root / "toolchain";
        request.sketch_code = "#include <Arduino.h>\n#include <" + row.header + ">\n";
        request.compiler_search = row.search;
        const LibraryResolution result =
            resolve_sketch_libraries(test.context, request, {[](std::string_view) {}, [](std::string_view) {}});
        EXPECT_EQ(result.libraries, row.libraries);
        EXPECT_EQ(result.unmatched_headers, Texts{});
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
