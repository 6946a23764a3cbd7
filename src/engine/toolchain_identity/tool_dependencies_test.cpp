/*
 * Builds small made-up toolchain trees in a temporary folder and checks which tools a board
 * resolves to, how an installed tool is looked up, and which recorded archives
 * verify_esp32_cn_core_archive accepts. Resolutions pass through outcome_text, which flattens a
 * tool list, "generic" or a verdict into one string, so that one table can hold all three kinds of
 * result. Within a test the cases share one tree and overwrite files in it, so a check sees
 * whatever the writes before it left behind.
 */
#include "engine/toolchain_identity/tool_dependencies.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text/utf8.hpp"
#include "engine/toolchain_identity/mirror_core.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::engine::toolchain_identity {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// What a resolution gave, in one comparable text: the verdict, "generic", or the labels with targets.
std::string outcome_text(const PlatformToolDependencies& result) {
    // The two outcomes without tools have to be handled first: resolved() is null for them, and
    // the loop below dereferences it unchecked.
    if (const UnresolvedTools* unresolved = result.unresolved()) {
        return unresolved->verdict;
    }
    if (result.generic()) {
        return "generic";
    }
    std::string text;
    // The order of the vector is kept, so the expected strings fix the order of the tools as well
    // as their number. A tool without a target adds its bare label; a compiler with target esp32s3
    // ends in "@esp32s3".
    for (const SelectedTool& tool : result.resolved()->tools) {
        text += (text.empty() ? "" : " ") + tool.label +
                (tool.compiler_target ? "@" + *tool.compiler_target : "");
    }
    return text;
}

// Gives the text after the third colon: "esp32:esp32:esp32s3:PSRAM=opi" yields "PSRAM=opi". With a
// trailing colon and nothing after it the result is an empty string, which is not the same as no
// options: the table below expects the first to be refused and the second to resolve.
std::optional<std::string> options_of(std::string_view fqbn) {
    std::size_t colons = 0;
    for (std::size_t index = 0; index < fqbn.size(); ++index) {
        if (fqbn[index] == ':' && ++colons == 3) {
            return std::string(fqbn.substr(index + 1));
        }
    }
    return std::nullopt;
}

// A generated ESP32 platform (fixture files, no real toolchain) with an Xtensa and a RISC-V compiler.
void make_esp32_root(const fs::path& root) {
    const fs::path platform = root / "packages" / "esp32" / "hardware" / "esp32" / "3.3.6";
    // The nested {build.tarch} lets the board choose its compiler: xtensa leads to
    // xtensa-esp-elf-gcc. The prebuild hook names its tool together with a version. The upload and
    // erase recipes are there to be left out: esptool_py is installed but expected in no result,
    // and eraser is not installed at all, yet boards still resolve.
    write_tree_file(platform / "platform.txt",
                    "compiler.path={runtime.tools.{build.tarch}-esp-elf-gcc.path}/bin/\n"
                    "compiler.sdk.path={runtime.tools.esp32-arduino-libs.path}/{build.mcu}\n"
                    "recipe.c.o.pattern=\"{compiler.path}gcc\" {compiler.sdk.path}\n"
                    "recipe.hooks.prebuild.1.pattern={runtime.tools.hooktool-1.0.path}/run\n"
                    "recipe.upload.pattern={runtime.tools.esptool_py.path}/esptool\n"
                    "recipe.erase.pattern={runtime.tools.eraser.path}/erase\n");
    // The boards differ where the compiler target is decided. The S3 writes build.target in
    // capitals although its library folder is lower case, the C3 has no build.target, and the S2
    // has one without a matching folder. PSRAM, with the values disabled and opi, is the only
    // menu, and only the S3 fills it.
    write_tree_file(platform / "boards.txt",
                    "menu.PSRAM=PSRAM\n"
                    "esp32s3.name=ESP32-S3\nesp32s3.build.tarch=xtensa\nesp32s3.build.target=ESP32S3\n"
                    "esp32s3.build.mcu=esp32s3\n"
                    "esp32s3.menu.PSRAM.disabled=Disabled\nesp32s3.menu.PSRAM.disabled.build.psram=no\n"
                    "esp32s3.menu.PSRAM.opi=OPI\nesp32s3.menu.PSRAM.opi.build.psram=opi\n"
                    "esp32c3.name=ESP32-C3\nesp32c3.build.tarch=riscv32\nesp32c3.build.mcu=esp32c3\n"
                    "esp32s2.name=ESP32-S2\nesp32s2.build.tarch=xtensa\nesp32s2.build.target=esp32s2\n"
                    "esp32s2.build.mcu=esp32s2\n");
    // The compilers are listed first here but come last in the expected results, which shows that
    // the result does not follow the order of this list.
    write_tree_file(platform / "installed.json",
                    testing::toolchain_trees::installed_json(
                        "esp32", "3.3.6",
                        R"([["esp32","xtensa-esp-elf-gcc","esp-14"],)"
                        R"(["esp32","riscv32-esp-elf-gcc","esp-14"],)"
                        R"(["esp32","esp32-arduino-libs","idf-5"],)"
                        R"(["esp32","esptool_py","4.9.0"],["esp32","hooktool","1.0"]])"));
    const fs::path tools = root / "packages" / "esp32" / "tools";
    fs::create_directories(tools / "xtensa-esp-elf-gcc" / "esp-14" / "xtensa-esp-elf" / "lib" / "esp32s3");
    // The C3 flags below say rv32x_y, and the expected target is rv32x although a folder rv32x_y
    // exists too. The folder rv32w must not be picked merely because it sorts first.
    for (const char* folder : {"rv32w", "rv32x", "rv32x_y"}) {
        fs::create_directories(tools / "riscv32-esp-elf-gcc" / "esp-14" / "riscv32-esp-elf" / "lib" / folder);
    }
    write_tree_file(tools / "esp32-arduino-libs" / "idf-5" / "flags" / "c_flags", "-Os  -march=rv32x_y -g\n");
}

TEST(PlatformToolDependencies, Esp32ToolsFollowTheActiveRecipesAndOptionsOfTheGeneratedCore) {
    TempDir temp;
    make_esp32_root(temp.path());
    const std::string sdk = "dependency:esp32/esp32-arduino-libs/idf-5";
    const std::string hook = "dependency:esp32/hooktool/1.0";
    const std::string unresolved = "active-recipe-tool-dependencies-unresolved";
    const std::string multilib = "recipe-compiler-multilib-unresolved";
    // The refused option texts each break something different: a name without "=", an empty text,
    // a value that looks like a path, a menu name in the wrong case, and a value (hex) that
    // boards.txt does not declare.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"esp32:esp32:esp32s3", sdk + " " + hook + " dependency:esp32/xtensa-esp-elf-gcc/esp-14@esp32s3"},
        {"esp32:esp32:esp32s3:PSRAM=opi",
         sdk + " " + hook + " dependency:esp32/xtensa-esp-elf-gcc/esp-14@esp32s3"},
        {"esp32:esp32:esp32c3", sdk + " " + hook + " dependency:esp32/riscv32-esp-elf-gcc/esp-14@rv32x"},
        {"esp32:esp32:esp32s2", multilib},  // no lib/esp32s2 below the compiler
        {"esp32:esp32:esp32s3:PSRAM=opi,psram=disabled", unresolved},
        {"esp32:esp32:esp32s3:FlashSize", unresolved},
        {"esp32:esp32:esp32s3:", unresolved},
        {"esp32:esp32:esp32s3:PSRAM=../x", unresolved},
        {"esp32:esp32:esp32s3:psram=opi", unresolved},
        {"esp32:esp32:esp32s3:PSRAM=hex", unresolved},
        {"esp32:esp32:nosuchboard", unresolved},
    };
    for (const auto& [fqbn, expected] : cases) {
        SCOPED_TRACE(fqbn);
        // The board starts at 12, the length of "esp32:esp32:", and runs to the next colon or the
        // end. In "esp32:esp32:esp32s3:PSRAM=opi" that colon is at 19, so 7 characters are taken.
        const auto board = fqbn.substr(
            12, fqbn.find(':', 12) == std::string::npos ? std::string::npos : fqbn.find(':', 12) - 12);
        const PlatformToolDependencies result = resolve_platform_tool_dependencies(
            temp.path(), "esp32", "esp32", board, options_of(fqbn), "3.3.6");
        // The scope is expected for refused boards as well, so it has to be filled in whatever the
        // outcome.
        EXPECT_EQ(result.scope, "esp32:esp32:" + text::to_ascii_lowercase(board));
        EXPECT_EQ(outcome_text(result), expected);
    }

    // A -march naming no library folder leaves the RISC-V compiler without a target.
    write_tree_file(temp / "packages/esp32/tools/esp32-arduino-libs/idf-5/flags/c_flags", "-march=rv32z\n");
    // Only c_flags has changed since the table gave this board rv32x, so the new verdict comes
    // from the flags alone.
    EXPECT_EQ(outcome_text(resolve_platform_tool_dependencies(temp.path(), "esp32", "esp32", "esp32c3",
                                                              std::nullopt, "3.3.6")),
              multilib);
    // Board files that are not UTF-8 are refused rather than read loosely.
    write_tree_file(temp / "packages/esp32/hardware/esp32/3.3.6/boards.local.txt", "esp32s3.name=\xff\n");
    // The byte 0xFF cannot occur in UTF-8 text. It sits in boards.local.txt, so that file must be
    // read along with boards.txt for this verdict to appear.
    EXPECT_EQ(outcome_text(resolve_platform_tool_dependencies(temp.path(), "esp32", "esp32", "esp32s3",
                                                              std::nullopt, "3.3.6")),
              unresolved);
    // Without installed.json an ESP32 board has the recipe verdict, not the installed-list one.
    fs::remove(temp / "packages/esp32/hardware/esp32/3.3.6/installed.json");
    EXPECT_EQ(outcome_text(resolve_platform_tool_dependencies(temp.path(), "esp32", "esp32", "esp32s3",
                                                              std::nullopt, "3.3.6")),
              unresolved);
}

TEST(PlatformToolDependencies, FixedRulesReadTheFirstMatchingPlatformOfInstalledJson) {
    TempDir temp;
    // The folders are spelled as the arguments are, while the installed.json written below says
    // "avr", so the architecture has to match regardless of ASCII case.
    const fs::path platform = temp / "packages" / "Arduino" / "hardware" / "AVR" / "1.8.6";
    const auto resolve = [&](std::string_view board) {
        return outcome_text(
            resolve_platform_tool_dependencies(temp.path(), "Arduino", "AVR", board, std::nullopt, "1.8.6"));
    };
    // An entry may be an array of three texts or an object, whose extra keys are ignored, and the
    // label keeps the name as installed. Two avr-gcc entries give the same verdict as none, since
    // neither leaves a single match. One malformed entry (four elements, a path as name, an empty
    // version) rejects the whole list, even with a good avrdude beside it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([["arduino","AVR-GCC","7.3"],{"packager":"arduino","name":"avrdude","version":"6.3","x":1}])",
         "dependency:arduino/AVR-GCC/7.3 dependency:arduino/avrdude/6.3"},
        {R"([["arduino","avr-gcc","7.3"],["arduino","avr-gcc","5.4"],["arduino","avrdude","6.3"]])",
         "required-tool-dependency-missing:avr-gcc"},
        {R"([["arduino","avrdude","6.3"]])", "required-tool-dependency-missing:avr-gcc"},
        {R"([["arduino","avr-gcc","7.3","x"],["arduino","avrdude","6.3"]])",
         "installed-tools-dependencies-missing-or-ambiguous"},
        {R"([["arduino","../avr-gcc","7.3"],["arduino","avrdude","6.3"]])",
         "installed-tools-dependencies-missing-or-ambiguous"},
        {R"([["arduino","avr-gcc",""],["arduino","avrdude","6.3"]])",
         "installed-tools-dependencies-missing-or-ambiguous"},
        {R"([])", "installed-tools-dependencies-missing-or-ambiguous"},
    };
    for (const auto& [tools, expected] : cases) {
        SCOPED_TRACE(tools);
        write_tree_file(platform / "installed.json",
                        testing::toolchain_trees::installed_json("avr", "1.8.6", tools));
        EXPECT_EQ(resolve("Uno"), expected);
    }
    EXPECT_EQ(
        resolve_platform_tool_dependencies(temp.path(), "Arduino", "AVR", "Uno", std::nullopt, "1.8.6").scope,
        "arduino:avr:uno");
    // The last row left an empty tool list behind, which is a verdict for "Uno". A board that no
    // rule covers is still "generic", so its answer does not depend on the list.
    EXPECT_EQ(resolve("custom"), "generic");
    // A version that only matches after normalising is another platform.
    write_tree_file(platform / "installed.json", testing::toolchain_trees::installed_json(
                                                     "avr", "1.8.06", R"([["arduino","avr-gcc","7.3"]])"));
    // The file also lacks avrdude, but the verdict is about the list and not about a tool, because
    // no platform entry matched in the first place.
    EXPECT_EQ(resolve("nano"), "installed-tools-dependencies-missing-or-ambiguous");
}

TEST(PlatformToolDependencies, InstalledToolsAreFoundByNameOrNameAndVersionAndNeverWhenAmbiguous) {
    const std::vector<InstalledToolDependency> installed = {
        {"esp32", "esptool_py", "4.9.0"}, {"esp32", "mklittlefs", "1.0"}, {"esp32", "MKLITTLEFS", "2.0"}};
    // Addresses are compared, not contents: the result points into the vector passed in and is
    // valid only as long as that vector keeps its elements in place.
    EXPECT_EQ(find_installed_tool(installed, "esptool_py"), &installed[0]);
    EXPECT_EQ(find_installed_tool(installed, "ESPTOOL_PY-4.9.0"), &installed[0]);
    // The version has to match in full; "4.9" is not taken as a prefix of "4.9.0".
    EXPECT_EQ(find_installed_tool(installed, "esptool_py-4.9"), nullptr);
    // Two names that differ only in case make the bare name ambiguous, and adding the version
    // singles one out again.
    EXPECT_EQ(find_installed_tool(installed, "mklittlefs"), nullptr);
    EXPECT_EQ(find_installed_tool(installed, "mklittlefs-1.0"), &installed[1]);
}

TEST(Esp32MirrorCore, AcceptsOnlyTheExpectedArchiveAsRecorded) {
    TempDir temp;
    const MirrorCoreArchive expected{"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                     1234};
    // Two entries describe the same platform. The first, with its architecture in capitals,
    // carries the values under test; the second would fail on checksum and size, so an accepted
    // row proves that the first was used. The arguments go in as raw JSON, which lets a row give
    // the size as a number or as a quoted text.
    const auto installed = [](std::string_view checksum, std::string_view size) {
        return fmt::format(
            R"({{"packages":[{{"platforms":[{{"name":"esp32","architecture":"ESP32",)"
            R"("version":"3.3.6-cn","checksum":{},"size":{}}},{{"name":"esp32","architecture":"esp32",)"
            R"("version":"3.3.6-cn","checksum":"x","size":1}}]}}]}})",
            checksum, size);
    };
    const std::string upper = "\"SHA-256:0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\"";
    struct Case {
        std::string package_json;
        std::string installed_json;
        bool accepted;
    };
    const std::string good_package = R"({"version":"3.3.6"})";
    // The digest may be bare or follow "SHA-256:" in capitals, with hex digits in either case, but
    // a lower-case prefix is refused. A size may be text with a leading plus, but needs digits and
    // must not overflow: the row of nines is beyond 64 bits. package.json must say 3.3.6 without
    // the "-cn" that installed.json carries. Broken JSON gives false as well.
    const std::vector<Case> cases = {
        {good_package, installed(upper, "1234"), true},
        {good_package, installed(upper, "\"+1234\""), true},
        {good_package,
         installed("\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"", "1234"), true},
        {good_package,
         installed("\"sha-256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"", "1234"),
         false},
        {good_package, installed(upper, "-1234"), false},
        {good_package, installed(upper, "1234.0"), false},
        {good_package, installed(upper, "\"+\""), false},
        {good_package, installed(upper, "\"99999999999999999999999\""), false},
        {good_package, installed(upper, "1235"), false},
        {R"({"version":"3.3.6-cn"})", installed(upper, "1234"), false},
        {R"({"version":"3.3.5"})", installed(upper, "1234"), false},
        {good_package, "{", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.package_json + " " + row.installed_json);
        write_tree_file(temp / "package.json", row.package_json);
        write_tree_file(temp / "installed.json", row.installed_json);
        EXPECT_EQ(verify_esp32_cn_core_archive(temp.path(), expected), row.accepted);
    }
}

}  // namespace
}  // namespace zarn::engine::toolchain_identity
