/*
 * Runs the property check and the upload artifact check against real files in temporary folders. A
 * fixture builds a project that passes, and the failing cases each change one thing in a fresh
 * copy of it and compare the whole error text, so both the refusal and the check that raised it
 * are pinned down. The artifact test writes a complete set of images, sees it accepted, then ages
 * one image and expects a refusal.
 */
#include "engine/fast_relink/esp32_release.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using platform_config::PlatformPropertyMap;
using testing::TempDir;
using testing::write_tree_file;

// The Release properties of a standard ESP32 build of the project "Blink".
struct Esp32Project {
    // Declared first because the two paths below are initialized from it, and members are
    // initialized in declaration order. It is also destroyed last.
    TempDir dir;
    fs::path build = dir / "build";
    fs::path sketch = dir / "Blink";
    PlatformPropertyMap properties;

    Esp32Project() {
        fs::create_directories(build);
        write_tree_file(sketch / "Blink.ino", "void setup() {}\nvoid loop() {}\n");
        // Several values match only after normalizing: the build path goes through "..", the
        // upload tool is padded with spaces, the extra flags are a quoted empty text and the
        // bootloader name sits in single quotes. A stricter comparison in the code would make the
        // passing test fail.
        properties = {{"build.project_name", "Blink.ino"},
                      {"build.path", (dir / "build/../build").string()},
                      {"build.source.path", sketch.string()},
                      {"upload.tool", " esptool_py "},
                      {"upload.extra_flags", "\"\""},
                      {"build.custom_bootloader", "'bootloader'"},
                      {"build.custom_partitions", "partitions"},
                      {"build.partitions", "default"},
                      {"recipe.hooks.prebuild.4.pattern", "bash -c \"cp a b\""},
                      {"recipe.objcopy.partitions.bin.pattern", "gen_esp32part.py x"},
                      {"recipe.objcopy.bin.pattern", "esptool elf2image y"},
                      {"recipe.hooks.objcopy.postobjcopy.4.pattern", "cp merged z"}};
    }
};

TEST(ResolveEsp32ReleaseProperties, AStandardBuildOfThisProjectPasses) {
    Esp32Project project;
    EXPECT_EQ(resolve_esp32_release_properties(project.properties, project.build, project.sketch),
              "Blink.ino");
    // A folder with the name of a refused file must not count as that file, so the same call still
    // passes.
    fs::create_directories(project.sketch / "partitions.csv");
    EXPECT_EQ(resolve_esp32_release_properties(project.properties, project.build, project.sketch),
              "Blink.ino");
}

TEST(ResolveEsp32ReleaseProperties, EveryDeviationNamesItsReason) {
    // The expected text is a function of the project because some messages contain paths in its
    // temporary folder, which exist only once the row's project is built.
    const struct {
        std::string name;
        std::function<void(Esp32Project&)> change;
        std::function<std::string(const Esp32Project&)> message;
    } rows[] = {
        {"project name with a space", [](auto& p) { p.properties["build.project_name"] = "Blink.ino "; },
         [](const auto&) {
             // The trailing space survives into the message, which shows that the name is compared
             // and reported untrimmed.
             return std::string(
                 "ESP32 Release build.project_name does not match the current project: expected "
                 "Blink.ino, got Blink.ino ");
         }},
        {"blank project name", [](auto& p) { p.properties["build.project_name"] = "  "; },
         [](const auto&) { return std::string("ESP32 Release properties have no build.project_name"); }},
        {"build path missing", [](auto& p) { p.properties.erase("build.path"); },
         [](const auto&) { return std::string("ESP32 Release build.path is missing"); }},
        {"another build path",
         [](auto& p) {
             // The other folder has to exist: a missing one would fail while being canonicalized,
             // with a different message, before the two paths are compared.
             fs::create_directories(p.dir / "other");
             p.properties["build.path"] = (p.dir / "other").string();
         },
         [](const auto& p) {
             // The code reports canonical paths on both sides, so the expectation has to resolve
             // them too; the temporary folder itself may be reached through a link.
             return "ESP32 Release build.path: does not match the current Fast Relink project: expected " +
                    fs::canonical(p.build).string() + ", got " + fs::canonical(p.dir / "other").string();
         }},
        {"source folder gone", [](auto& p) { p.properties["build.source.path"] = (p.dir / "gone").string(); },
         [](const auto& p) {
             // A missing folder has no canonical form, so this message carries the path as the
             // property gave it.
             return "ESP32 Release build.source.path does not exist: " + (p.dir / "gone").string();
         }},
        {"another upload tool", [](auto& p) { p.properties["upload.tool"] = "espota"; },
         [](const auto&) {
             return std::string("ESP32 Fast Relink only supports the standard esptool_py upload tool");
         }},
        {"extra upload flags", [](auto& p) { p.properties["upload.extra_flags"] = "--no-stub"; },
         [](const auto&) {
             return std::string("ESP32 Fast Relink cannot safely reproduce upload.extra_flags");
         }},
        {"no bootloader setting", [](auto& p) { p.properties.erase("build.custom_bootloader"); },
         [](const auto&) {
             // The property is erased, not changed, yet the refusal reads the same: a missing
             // value and a different one take the same branch.
             return std::string("ESP32 Fast Relink cannot safely reproduce a custom bootloader");
         }},
        {"custom partitions", [](auto& p) { p.properties["build.custom_partitions"] = "mine"; },
         [](const auto&) {
             return std::string("ESP32 Fast Relink cannot safely reproduce custom partition artifacts");
         }},
        {"no partition scheme", [](auto& p) { p.properties["build.partitions"] = "''"; },
         [](const auto&) {
             // Two single quotes unquote to nothing, which is treated like a missing scheme.
             return std::string("ESP32 Fast Relink requires a resolved standard partition scheme");
         }},
        {"project bootloader", [](auto& p) { write_tree_file(p.sketch / "bootloader.bin", "x"); },
         [](const auto&) {
             return std::string(
                 "ESP32 Fast Relink does not use project-local bootloader.bin; using Arduino CLI "
                 "fallback");
         }},
        {"recipe missing last",
         [](auto& p) { p.properties.erase("recipe.hooks.objcopy.postobjcopy.4.pattern"); },
         [](const auto&) {
             // This key is the last of the four, so reaching this message means the other three
             // recipes were accepted.
             return std::string(
                 "missing required ESP32 artifact recipe recipe.hooks.objcopy.postobjcopy.4.pattern");
         }},
        {"unresolved recipe in the host variant",
         [](auto& p) { p.properties["recipe.objcopy.bin.pattern.linux"] = "esptool {build.path}"; },
         [](const auto&) {
             // The value comes from the ".linux" key while the message names the plain one. The
             // fixture's usable plain recipe stays in place, so the case also shows that there is
             // no fallback to it. It relies on ".linux" being the host suffix where the test runs.
             return std::string(
                 "required ESP32 artifact recipe recipe.objcopy.bin.pattern contains unresolved "
                 "properties: esptool {build.path}");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new project for each row keeps one row's change from leaking into the next.
        Esp32Project project;
        row.change(project);
        const auto resolved =
            resolve_esp32_release_properties(project.properties, project.build, project.sketch);
        // A failed assertion leaves the whole test, so error() is not read from a successful
        // result; the rows after it do not run then.
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message, row.message(project));
    }
}

TEST(VerifyEsp32UploadArtifactSet, TheBootloaderImageMustBeNewToo) {
    const TempDir dir;
    // Canonical from the start, so that the path in the expected message below agrees with the one
    // the artifact set reports.
    const fs::path build = fs::canonical(dir.path());
    // The ELF is written before the images, so that their modification times do not fall behind
    // its own.
    write_tree_file(build / "P.ino.elf", "elf");
    const auto set = native_relink::esp32::esp32_source_elf_artifacts(
        build, "P.ino", native_relink::esp32::PartitionImages::regenerate);
    // Stops here when no set came back, since the set is dereferenced below.
    ASSERT_TRUE(set);
    for (const std::string name : {"P.ino.bootloader.bin", "P.ino.partitions.bin", "P.ino.bin"}) {
        write_tree_file(build / name, "img");
    }
    // The three images just written are named with their offsets. boot_app0.bin is named as well
    // though no such file is written to the build folder, and the set is still accepted.
    write_tree_file(build / "flash_args",
                    "0x1000 P.ino.bootloader.bin 0x8000 P.ino.partitions.bin "
                    "0xe000 boot_app0.bin 0x10000 P.ino.bin\n");
    EXPECT_TRUE(verify_esp32_upload_artifact_set(*set));
    // Only the bootloader moves, to one hour before the ELF, so the refusal can come from nothing
    // but its age.
    fs::last_write_time(build / "P.ino.bootloader.bin",
                        fs::last_write_time(build / "P.ino.elf") - std::chrono::hours(1));
    EXPECT_EQ(verify_esp32_upload_artifact_set(*set).error().message,
              "ESP32 bootloader artifact predates the current Fast Relink ELF: " +
                  (build / "P.ino.bootloader.bin").string());
}

}  // namespace
}  // namespace zarn::engine::fast_relink
