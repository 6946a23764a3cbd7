/*
 * Checks the overlay as one whole text built from a sample platform.txt, then the override of a
 * single recipe, then the clean-up over a temporary root with four installed versions. The
 * whole-text comparison catches any change of wording or order, which matters because the clean-up
 * deletes only exact copies. The clean-up test takes its file content from the overlay builder
 * itself, so it proves the comparison and not the text.
 */
#include "engine/build_services/ccache_overlay.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// Sets near misses beside lines that match: a space before the equals sign in "compiler.path ="
// and "recipe.ar.pattern =", no dot in "compiler.cpp.flagsx", the suffix ".macosx", and an objcopy
// recipe without "{compiler.path}". The "\r\n" after the compiler folder would show up in the
// overlay if the carriage return were kept.
constexpr std::string_view k_platform_txt =
    "name=Test\r\n"
    "compiler.path={runtime.tools.avr-gcc.path}/bin/\r\n"
    "compiler.path = ignored\n"
    "compiler.c.flags=-c -g   \n"
    "compiler.cpp.flags=-c {compiler.zarn.final_flags}\n"
    "compiler.cpp.flags.extra=-x\n"
    "compiler.cpp.flagsx=-y\n"
    "recipe.cpp.o.pattern=\"{compiler.path}{compiler.cpp.cmd}\" {includes} \"{source_file}\" -o "
    "\"{object_file}\"\n"
    "recipe.cpp.o.pattern=second\n"
    "recipe.size.pattern=\"{compiler.path}avr-size\" -A\n"
    "recipe.objcopy.hex.pattern.windows=\"{compiler.path}avr-objcopy\" -O ihex\n"
    "recipe.objcopy.eep.pattern.macosx=\"{compiler.path}avr-objcopy\" -O eep\n"
    "recipe.ar.pattern =\"{compiler.path}avr-gcc-ar\"\n"
    "recipe.objcopy.eep.pattern=\"{tools.x}/objcopy\"\n"
    "recipe.c.combine.pattern=\"{compiler.path}avr-gcc\" -o x\n";

TEST(CcacheOverlay, RoutesCompilesThroughForwardersAndKeepsTheRestOnTheRealCompiler) {
    TempDir temp;
    write_tree_file(temp / "platform.txt", k_platform_txt);
    // Availability is given and not probed, so "/root" only supplies the text of the forwarder
    // path and needs no forwarders in it.
    const auto overlay =
        build_ccache_property_overlay("/root", temp / "platform.txt", CcacheAvailability::available);
    ASSERT_TRUE(overlay);
    // The sample lists size before objcopy and combine last, while the overlay has them sorted by
    // key. "compiler.cpp.flags" is missing because it already holds the placeholder, and the
    // spaces after "-c -g" are gone.
    EXPECT_EQ(
        *overlay,
        "compiler.path=/root/bin/ccache/\n"
        "compiler.path.nocache={runtime.tools.avr-gcc.path}/bin/\n"
        "compiler.c.extra_flags=-pipe\n"
        "compiler.cpp.extra_flags=-pipe\n"
        "compiler.S.extra_flags=-pipe\n"
        "compiler.zarn.final_flags=\n"
        "recipe.preproc.macros=\"{compiler.path.nocache}{compiler.cpp.cmd}\" {includes} -w -x c++ -E -CC "
        "\"{source_file}\" -o \"{preprocessed_file_path}\"\n"
        "recipe.c.combine.pattern=\"{compiler.path.nocache}avr-gcc\" -o x\n"
        "recipe.objcopy.hex.pattern.windows=\"{compiler.path.nocache}avr-objcopy\" -O ihex\n"
        "recipe.size.pattern=\"{compiler.path.nocache}avr-size\" -A\n"
        "compiler.c.flags=-c -g {compiler.zarn.final_flags}\n"
        "compiler.cpp.flags.extra=-x {compiler.zarn.final_flags}\n");

    write_tree_file(temp / "esp.txt", "compiler.c.flags=-c\n");
    const auto esp = build_ccache_property_overlay("/root", temp / "esp.txt", CcacheAvailability::available);
    // Without a "compiler.path=" line the default folder is written with its nested placeholders
    // unexpanded. The leading "\n" in the searched text ties the match to the start of a line.
    EXPECT_NE(esp->find("\ncompiler.path.nocache={tools.{build.tarch}-esp-elf-gcc.path}/bin/\n"),
              std::string::npos);
    EXPECT_FALSE(
        build_ccache_property_overlay("/root", temp / "platform.txt", CcacheAvailability::unavailable));
    EXPECT_FALSE(build_ccache_property_overlay("/root", temp / "missing.txt", CcacheAvailability::available));
    // The byte E9 opens a three-byte sequence in UTF-8, and a line feed cannot continue it, so the
    // whole file is refused.
    write_tree_file(temp / "latin1.txt", "name=\xE9\n");
    EXPECT_FALSE(build_ccache_property_overlay("/root", temp / "latin1.txt", CcacheAvailability::available));
}

TEST(CcacheOverlay, NocacheOverrideTakesTheFirstLineThatUsesTheCompilerPath) {
    // The first line has the key but no placeholder, so the second is taken, and both placeholders
    // in it are replaced.
    const std::string_view text =
        "recipe.ar.pattern=plain\nrecipe.ar.pattern={compiler.path}ar {compiler.path}x\n";
    EXPECT_EQ(nocache_recipe_override("recipe.ar.pattern", text),
              (std::pair<std::string, std::string>{"recipe.ar.pattern",
                                                   "{compiler.path.nocache}ar {compiler.path.nocache}x"}));
    EXPECT_FALSE(nocache_recipe_override("recipe.size.pattern", text));
}

TEST(CcacheOverlay, LegacyCleanupDeletesOnlyExactOverlays) {
    TempDir temp;
    const fs::path root = temp / "root";
    // remove_legacy_platform_overlays probes ccache itself, and the deletion expected below
    // happens only if that probe answers available. Hence the ccache file and the executable
    // compiler in this root.
    write_tree_file(root / "tools" / "zarn-ccache", "ccache");
    const fs::path compiler =
        root / "packages" / "arduino" / "tools" / "avr-gcc" / "7.3.0" / "bin" / "avr-gcc";
    write_tree_file(compiler, "gcc");
    fs::permissions(compiler, fs::perms::owner_all);
    const fs::path hardware = root / "packages" / "arduino" / "hardware" / "avr";
    for (const char* version : {"1.0.0", "2.0.0", "3.0.0", "4.0.0"}) {
        write_tree_file(hardware / version / "platform.txt", k_platform_txt);
    }
    const std::string overlay = *build_ccache_property_overlay(root, hardware / "1.0.0" / "platform.txt",
                                                               CcacheAvailability::available);
    // Version 1.0.0 holds an exact copy, 2.0.0 one without its last line feed, 3.0.0 a link to an
    // exact copy, and 4.0.0 other text. One overlay serves all, since their platform.txt files are
    // the same.
    write_tree_file(hardware / "1.0.0" / "platform.local.txt", overlay);
    write_tree_file(hardware / "2.0.0" / "platform.local.txt", overlay.substr(0, overlay.size() - 1));
    write_tree_file(temp / "elsewhere.txt", overlay);
    fs::create_symlink(temp / "elsewhere.txt", hardware / "3.0.0" / "platform.local.txt");
    write_tree_file(hardware / "4.0.0" / "platform.local.txt", "compiler.c.extra_flags=-Os\n");

    EXPECT_EQ(remove_legacy_platform_overlays(root), 1u);
    EXPECT_FALSE(fs::exists(hardware / "1.0.0" / "platform.local.txt"));
    for (const char* version : {"2.0.0", "3.0.0", "4.0.0"}) {
        // symlink_status looks at the link itself; without it the check on 3.0.0 would follow the
        // link and pass on the target's account.
        EXPECT_TRUE(fs::exists(fs::symlink_status(hardware / version / "platform.local.txt"))) << version;
    }
    EXPECT_EQ(remove_legacy_platform_overlays(temp / "no-root"), 0u);
}

}  // namespace
}  // namespace zarn::engine::build_services
