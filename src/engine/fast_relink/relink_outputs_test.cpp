/*
 * Runs make_upload_artifacts against throwaway folders in which shell scripts take the place of
 * the image tools, then checks the returned result, the files left in the build folder and the
 * logged lines. For ESP32 a fixture writes a small platform tree, and a test may swap a script or
 * recipe before it starts the run, because the run works from what is on disk. The AVR test needs
 * no platform tree: it puts its recipes straight into the run's properties. Images planted
 * beforehand as "image of an earlier build" show whether stale output is removed or replaced.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/fast_relink/relink_run.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink::relink {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

// A fixture esp32:esp32 platform: no ESP32 toolchain, its image recipes are shell scripts that stand in
// for esptool and the partition generator, each writing the image it is named for.
struct Esp32Fixture {
    // Declared first because the paths below are built from it and members are initialised in
    // declaration order; moving it down would build them from an unconstructed folder.
    TempDir dir;
    fs::path root = dir / "root";
    fs::path platform = root / "packages/esp32/hardware/esp32/3.0.0";
    fs::path tools = platform / "tools/stand-in";
    fs::path sketch = dir / "Blink";
    fs::path build = dir / "build";
    fs::path elf = build / "Blink.ino.elf";
    std::string log;

    // Writes the default tree, in which the recipes succeed. A test that needs a failure
    // overwrites one of these files after construction and before make_images.
    Esp32Fixture() {
        write_tree_file(sketch / "Blink.ino", "void setup() {}\nvoid loop() {}\n");
        write_tree_file(elf, "ELF");
        write_tree_file(platform / "tools/partitions/default.csv", "nvs, data, nvs, 0x9000, 0x5000,\n");
        // build.partitions=default names the table default.csv written above; the first test
        // expects the run to leave a copy of it as partitions.csv in the build folder.
        write_tree_file(platform / "boards.txt",
                        "esp32.name=ESP32 fixture\nesp32.upload.tool=esptool_py\n"
                        "esp32.build.custom_bootloader=bootloader\nesp32.build.custom_partitions=partitions\n"
                        "esp32.build.partitions=default\n");
        // The scripts learn their output path from the expanded recipe arguments, so file names
        // such as Blink.ino.bin come from {build.project_name} and have to agree with the project
        // name set in make_images.
        write_tree_file(
            platform / "platform.txt",
            "name=ESP32 fixture\n"
            "recipe.c.combine.pattern=/bin/true \"{build.path}/{build.project_name}.elf\"\n"
            "recipe.hooks.prebuild.4.pattern=/bin/sh \"{runtime.platform.path}/tools/stand-in/image.sh\" "
            "\"{build.path}/{build.project_name}.bootloader.bin\"\n"
            "recipe.objcopy.partitions.bin.pattern=/bin/sh "
            "\"{runtime.platform.path}/tools/stand-in/partitions.sh\" \"{build.path}/partitions.csv\" "
            "\"{build.path}/{build.project_name}.partitions.bin\"\n"
            "recipe.objcopy.bin.pattern=/bin/sh \"{runtime.platform.path}/tools/stand-in/image.sh\" "
            "\"{build.path}/{build.project_name}.bin\"\n"
            "recipe.hooks.objcopy.postobjcopy.4.pattern=/bin/sh "
            "\"{runtime.platform.path}/tools/stand-in/flash_args.sh\" \"{build.path}\" "
            "{build.project_name}\n");
        write_tree_file(tools / "image.sh", "printf image > \"$1\"\n");
        // Exits with 3 when partitions.csv is missing, so a run that succeeds with this script has
        // put the table in place before calling the generator.
        write_tree_file(tools / "partitions.sh", "[ -f \"$1\" ] || exit 3\nprintf table > \"$2\"\n");
        // The doubled backslashes leave \n for the shell's printf to turn into line feeds. With
        // "Blink.ino" as the second argument the script writes four lines, the first being "0x1000
        // Blink.ino.bootloader.bin".
        write_tree_file(
            tools / "flash_args.sh",
            "printf '0x1000 %s.bootloader.bin\\n0x8000 %s.partitions.bin\\n0xe000 boot_app0.bin\\n"
            "0x10000 %s.bin\\n' \"$2\" \"$2\" \"$2\" > \"$1/flash_args\"\n");
    }

    // Performs one run over the tree as it stands now. The request, locks and run are local, so
    // what outlasts the call is the build folder and the log, which grows across calls on the same
    // fixture.
    Result<void> make_images(CompileProfileKind profile) {
        FastRelinkRequest request;
        request.board = fqbn::BoardTarget::decode("esp32:esp32:esp32").value();
        request.build_path = build;
        request.sketch_dir = sketch;
        request.toolchain_root = root;
        request.profile = profile;
        // Collects the lines in the fixture so that tests can search them and print them on
        // failure; progress is dropped.
        const RelinkEvents events{[this](std::string_view line) { log += line; },
                                  [](float, std::string_view) {}};
        RefreshLockRegistry locks;
        RelinkRun run{request, events, locks, nullptr};
        // Set by hand because the test enters at the artifact step; it matches the stem of the
        // Blink.ino.elf that the constructor wrote.
        run.project_name = "Blink.ino";
        return make_upload_artifacts(run);
    }
};

TEST(RelinkUploadImages, Esp32SharedFastMakesTheWholeSetFromTheCompleteRecipes) {
    Esp32Fixture fixture;
    // Planted so that the loop below can tell a newly written image from one merely left in place.
    write_tree_file(fixture.build / "Blink.ino.bin", "image of an earlier build");
    const auto made = fixture.make_images(CompileProfileKind::shared_fast);
    ASSERT_TRUE(made) << made.error().message << "\n" << fixture.log;
    for (const std::string name : {"Blink.ino.bootloader.bin", "Blink.ino.bin", "Blink.ino.partitions.bin"}) {
        EXPECT_NE(read_file(fixture.build / name), "image of an earlier build") << name;
    }
    // The table has to arrive byte for byte as the platform's default.csv.
    EXPECT_EQ(read_file(fixture.build / "partitions.csv"),
              read_file(fixture.platform / "tools/partitions/default.csv"));
    // The searched text includes the closing line feed, so the whole end of the line has to match,
    // not just a prefix.
    EXPECT_NE(fixture.log.find(
                  "[INFO] Fast Relink artifact recipes: resolved and gated full ESP32 platform recipes.\n"),
              std::string::npos)
        << fixture.log;
    EXPECT_NE(fixture.log.find("[INFO] Fast Relink artifact gate: ESP32 upload artifact set verified.\n"),
              std::string::npos);
}

TEST(RelinkUploadImages, Esp32FailuresRetriesAndOtherProfiles) {
    // Rows leave a script or recipe empty to keep the fixture's own. The expected error is a
    // prefix, and the expected line may be a fragment, since the rest of either can hold temporary
    // paths. In the first row the script leaves a "$2.tried" marker and exits 3, then finds the
    // marker on the second call and writes the table, so success proves the retry.
    const struct {
        std::string name;
        CompileProfileKind profile;
        std::string partitions_script;  // empty keeps the fixture's
        std::string bin_script;
        std::string flash_args_recipe;
        std::string error;  // empty for success
        std::string line;   // a line the run logs
    } rows[] = {
        {"a partition generator that fails once is run again on a fresh table",
         CompileProfileKind::shared_fast,
         "[ -f \"$2.tried\" ] || { : > \"$2.tried\"; echo busy >&2; exit 3; }\nprintf table > \"$2\"\n", "",
         "", "", "[WARN] Fast Relink artifact retry: refreshed partitions.csv from "},
        {"a failing image tool ends the run", CompileProfileKind::shared_fast, "",
         "echo no space >&2\nexit 1\n", "",
         "artifact command failed (recipe.objcopy.bin.pattern, status Some(1)): no space | command: ", ""},
        {"echoes into flash_args are written directly", CompileProfileKind::shared_fast, "", "",
         "echo 0x1000 Blink.ino.bootloader.bin > \"{build.path}/flash_args\" && echo 0x8000 "
         "Blink.ino.partitions.bin >> "
         "\"{build.path}/flash_args\" && echo 0xe000 boot_app0.bin >> \"{build.path}/flash_args\" && echo "
         "0x10000 "
         "Blink.ino.bin >> \"{build.path}/flash_args\"",
         "", "[INFO] Fast Relink artifact: generated flash_args directly ("},
        {"quick-fast only clears the images", CompileProfileKind::quick_fast, "", "", "", "",
         "[INFO] QuickFast: skipped ESP32 upload artifact packaging; upload uses SharedFast.\n"},
        {"release leaves the images to a full build", CompileProfileKind::release, "", "", "",
         "ESP32 upload artifacts need a full build", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so markers, replaced scripts and log lines from one row can't
        // affect the next.
        Esp32Fixture fixture;
        write_tree_file(fixture.build / "Blink.ino.bin", "image of an earlier build");
        if (!row.partitions_script.empty()) {
            write_tree_file(fixture.tools / "partitions.sh", row.partitions_script);
        }
        if (!row.bin_script.empty()) {
            // Puts a case in front of the original script so that just the application image
            // fails: Blink.ino.bin matches *.ino.bin and runs the row's commands, while
            // Blink.ino.bootloader.bin does not match and falls through to the normal printf.
            write_tree_file(fixture.tools / "image.sh", "case \"$1\" in *.ino.bin) " + row.bin_script +
                                                            ";; esac\n" +
                                                            read_file(fixture.tools / "image.sh"));
        }
        if (!row.flash_args_recipe.empty()) {
            // Properties in platform.local.txt take precedence over platform.txt, so this replaces
            // one recipe and leaves the others as the fixture wrote them.
            write_tree_file(fixture.platform / "platform.local.txt",
                            "recipe.hooks.objcopy.postobjcopy.4.pattern=" + row.flash_args_recipe + "\n");
        }
        const auto made = fixture.make_images(row.profile);
        if (row.error.empty()) {
            EXPECT_TRUE(made) << made.error().message << "\n" << fixture.log;
        } else {
            // Must be an ASSERT: the next line reads made.error(), which needs a failed result.
            ASSERT_FALSE(made);
            EXPECT_TRUE(made.error().message.starts_with(row.error)) << made.error().message;
        }
        EXPECT_NE(fixture.log.find(row.line), std::string::npos) << fixture.log;
        if (row.profile == CompileProfileKind::release) {
            continue;  // the fallback's guard clears the build folder
        }
        // Passes when the image is gone or holds new bytes. That covers the failing image tool
        // too: its script exits before writing, so the old image has to have been removed earlier
        // in the run.
        EXPECT_FALSE(fs::exists(fixture.build / "Blink.ino.bin") &&
                     read_file(fixture.build / "Blink.ino.bin") == "image of an earlier build")
            << "no image of an earlier build stays where the run removes them";
    }
}

// Uses the quick-fast profile, which for AVR still makes the images, unlike the ESP32 row above
// that skips them.
TEST(RelinkUploadImages, AvrMakesTheEepromImageWithTheHexAndReportsItsFailureFirst) {
    // The exit codes differ, 2 for EEPROM and 3 for HEX, so the last row can tell which failure is
    // reported when both scripts fail: the EEPROM one.
    const struct {
        std::string name;
        std::string eep_script;  // none: the platform has no EEPROM recipe
        std::string hex_script;
        std::string error;  // empty for success
    } rows[] = {
        {"both images", "printf eep > \"$1\"\n", "printf hex > \"$1\"\n", ""},
        {"no EEPROM recipe", "", "printf hex > \"$1\"\n", ""},
        {"a failing EEPROM image", "echo eep broke >&2\nexit 2\n", "printf hex > \"$1\"\n",
         "artifact command failed (recipe.objcopy.eep.pattern, status Some(2)): eep broke | command: "},
        {"a failing HEX image", "printf eep > \"$1\"\n", "echo hex broke >&2\nexit 3\n",
         "artifact command failed (recipe.objcopy.hex.pattern, status Some(3)): hex broke | command: "},
        {"both failing", "echo eep broke >&2\nexit 2\n", "echo hex broke >&2\nexit 3\n",
         "artifact command failed (recipe.objcopy.eep.pattern, status Some(2)): eep broke | command: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        const fs::path build = dir / "build";
        // A combined image that none of the row scripts write, so its absence after the run means
        // the run removed it.
        write_tree_file(build / "Blink.ino.with_bootloader.hex", "image of an earlier build");
        write_tree_file(dir / "hex.sh", row.hex_script);
        FastRelinkRequest request;
        request.board = fqbn::BoardTarget::decode("arduino:avr:uno").value();
        request.build_path = build;
        request.profile = CompileProfileKind::quick_fast;
        std::string log;
        const RelinkEvents events{[&log](std::string_view line) { log += line; },
                                  [](float, std::string_view) {}};
        RefreshLockRegistry locks;
        RelinkRun run{request, events, locks, nullptr};
        run.project_name = "Blink.ino";
        // The paths are quoted because the recipe is a command line, and a space in the temporary
        // folder's path would otherwise split an argument.
        run.properties["recipe.objcopy.hex.pattern"] =
            "/bin/sh \"" + (dir / "hex.sh").string() + "\" \"" + (build / "Blink.ino.hex").string() + "\"";
        // Without a script the recipe key stays out of the properties altogether, which is how a
        // platform with no EEPROM recipe looks to the run.
        if (!row.eep_script.empty()) {
            write_tree_file(dir / "eep.sh", row.eep_script);
            run.properties["recipe.objcopy.eep.pattern"] = "/bin/sh \"" + (dir / "eep.sh").string() +
                                                           "\" \"" + (build / "Blink.ino.eep").string() +
                                                           "\"";
        }
        const auto made = make_upload_artifacts(run);
        // Checked before the error branch, so the old combined image has to be gone after failed
        // runs as well.
        EXPECT_FALSE(fs::exists(build / "Blink.ino.with_bootloader.hex"));
        if (!row.error.empty()) {
            ASSERT_FALSE(made);
            EXPECT_TRUE(made.error().message.starts_with(row.error)) << made.error().message;
            continue;
        }
        ASSERT_TRUE(made) << made.error().message << "\n" << log;
        EXPECT_EQ(read_file(build / "Blink.ino.hex"), "hex");
        // The EEPROM image must exist exactly when the row supplied a recipe for it.
        EXPECT_EQ(fs::exists(build / "Blink.ino.eep"), !row.eep_script.empty());
    }
}

}  // namespace
}  // namespace zarn::engine::fast_relink::relink
