/*
 * Tests that pass small hand-written property maps to the preflight and compare the whole result:
 * tool placeholders left open, missing paths, the hidden flag, the board identity and the final
 * message. The folder cases run against a temporary tree, since the preflight looks at the real
 * disk. The identity and message tests need no files.
 */
#include "engine/platform_config/runtime_preflight.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::platform_config {
namespace {

namespace fs = std::filesystem;

// The avr-gcc placeholder occurs twice in one recipe and is reported once. The avrdude placeholder
// stands only in an upload recipe and in a tool command path, so it does not count. The names "a
// b" and "x{y" in the size recipe add nothing to the result either.
TEST(RuntimePreflight, ReportsUnresolvedToolsOfCriticalKeysOnly) {
    const PlatformPropertyMap properties = {
        {"recipe.cpp.o.pattern", "{runtime.tools.avr-gcc.path}/bin/g++ {runtime.tools.avr-gcc.path}"},
        {"recipe.hooks.prebuild.1.pattern", "{runtime.tools.ctags.path}/ctags"},
        {"recipe.upload.pattern", "{runtime.tools.avrdude.path}/avrdude"},
        {"recipe.size.pattern", "{runtime.tools.a b.path} {runtime.tools.x{y.path}"},
        {"tools.avrdude.cmd.path", "{runtime.tools.avrdude.path}"},
    };
    const auto result = preflight_board_runtime(properties);
    // Compares the complete list, so an extra entry or another order fails too; the entries are
    // the placeholder texts without their braces.
    EXPECT_EQ(result.unresolved_tool_paths,
              (std::vector<std::string>{"runtime.tools.avr-gcc.path", "runtime.tools.ctags.path"}));
    EXPECT_TRUE(result.blocked());
}

TEST(RuntimePreflight, CompilerFoldersAndBootloaderImage) {
    testing::TempDir root;
    fs::create_directories(root / "gcc/bin");
    fs::create_directories(root / "sdk/bin/bootloader_dio_40m.elf");  // a folder is no image
    // An empty file where a folder is expected: the path exists, yet it must be reported as
    // missing.
    testing::write_file(root / "sdk_file", "");
    // One row per situation. In the "bootloader image missing" row, " qio " is trimmed and joined
    // with "80m", so the expected path ends in bin/bootloader_qio_80m.elf below the SDK folder.
    // With a blank build.boot_freq no image name can be formed, so nothing is reported although
    // the recipe mentions a bootloader.
    const struct {
        const char* name;
        PlatformPropertyMap properties;
        std::vector<fs::path> missing;
    } cases[] = {
        {"quoted existing folder", {{"compiler.path", " \"" + (root / "gcc/bin").string() + "\" "}}, {}},
        {"relative and placeholder values",
         {{"compiler.path", "bin/"}, {"compiler.sdk.path", "{x}/sdk"}},
         {}},
        {"missing folder", {{"compiler.path", (root / "nope").string()}}, {root / "nope"}},
        {"sdk is a file", {{"compiler.sdk.path", (root / "sdk_file").string()}}, {root / "sdk_file"}},
        {"bootloader image missing",
         {{"compiler.sdk.path", (root / "sdk").string()},
          {"build.boot", " qio "},
          {"build.boot_freq", "80m"},
          {"recipe.objcopy.bin.pattern",
           "esptool {compiler.sdk.path}/bin/bootloader_{build.boot}_{build.boot_freq}.elf"},
          {"recipe.hooks.objcopy.postobjcopy.1.pattern", "cp bootloader_qio_80m.elf x"}},
         {root / "sdk/bin/bootloader_qio_80m.elf"}},
        {"bootloader image that is a folder",
         {{"compiler.sdk.path", (root / "sdk").string()},
          {"build.boot", "dio"},
          {"build.boot_freq", "40m"},
          {"recipe.objcopy.bin.pattern", "bootloader_.elf"}},
         {root / "sdk/bin/bootloader_dio_40m.elf"}},
        {"no boot frequency",
         {{"compiler.sdk.path", (root / "sdk").string()},
          {"build.boot", "qio"},
          {"build.boot_freq", " "},
          {"recipe.objcopy.bin.pattern", "bootloader_.elf"}},
         {}},
    };
    for (const auto& c : cases) {
        // Puts the row's name into a failure report, as the rows share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preflight_board_runtime(c.properties).missing_paths, c.missing);
    }
}

// The hide value is trimmed and compared without regard to case, and "yes" does not count as true.
// A hidden board alone is not blocked; only open tool paths or missing files block.
TEST(RuntimePreflight, HiddenFlagAndBoardIdentity) {
    EXPECT_TRUE(preflight_board_runtime({{"hide", " TRUE "}}).hidden);
    EXPECT_FALSE(preflight_board_runtime({{"hide", "yes"}}).hidden);
    EXPECT_FALSE(preflight_board_runtime({{"hide", "true"}}).blocked());

    // No version property is given: "1.8.7" has to come from the last folder of
    // runtime.platform.path.
    const PlatformPropertyMap board = {{"build.fqbn", "arduino:avr:nano:cpu=atmega328old"},
                                       {"runtime.platform.path", "/r/packages/arduino/hardware/avr/1.8.7"},
                                       {"build.mcu", "atmega328p"},
                                       {"build.variant", "eightanaloginputs"},
                                       {"build.f_cpu", "16000000L"}};
    const fqbn::BoardTarget target = fqbn::BoardTarget::decode("arduino:avr:nano:cpu=atmega328old").value();
    const auto identity = build_board_identity(board, target);
    // Ends the test when there is no identity, because the lines below dereference it.
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->board_options, (std::map<std::string, std::string>{{"cpu", "atmega328old"}}));
    EXPECT_EQ(identity->core_version, "1.8.7");
    // An empty map lacks the needed values, so the result is none rather than an identity with
    // empty fields.
    EXPECT_FALSE(build_board_identity({}, target));
}

TEST(RuntimePreflight, Message) {
    BoardRuntimePreflight result;
    result.unresolved_tool_paths = {"runtime.tools.a.path", "runtime.tools.b.path"};
    result.missing_paths = {"/x/bin"};
    result.hidden = true;
    // The full text is compared. Entries of one list are joined by ", ", the two lists by "; ",
    // and the sentence on the hidden flag comes before the advice.
    EXPECT_EQ(
        board_runtime_preflight_message(result, "v:a:b"),
        "Board runtime preflight blocked v:a:b before Arduino CLI: unresolved runtime tool path(s): "
        "runtime.tools.a.path, runtime.tools.b.path; missing critical tool/artifact path(s): /x/bin. The "
        "installed Core marks this board definition as hidden; that flag is explanatory evidence, not the "
        "blocking condition. Install a Core/tool package that provides the selected board's runtime files, "
        "or "
        "select a supported board/Core version.");
    // With no tool paths left, the missing paths follow the colon directly, without a stray "; ".
    result.unresolved_tool_paths.clear();
    result.hidden = false;
    EXPECT_EQ(
        board_runtime_preflight_message(result, "v:a:b"),
        "Board runtime preflight blocked v:a:b before Arduino CLI: missing critical tool/artifact path(s): "
        "/x/bin. Install a Core/tool package that provides the selected board's runtime files, or select a "
        "supported board/Core version.");
}

}  // namespace
}  // namespace zarn::engine::platform_config
