/*
 * Runs the recipe, link argument and size helpers on properties and arguments held in memory, and
 * the gate on its early refusals. No installed toolchain is needed: paths are plain text, and the
 * gate is pointed at folders under /nonexistent. Refusals are compared by their full message, so
 * rewording one means changing it here too.
 */
#include "engine/pipeline/samd_release_baseline/samd_release_baseline.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Covers a recipe whose placeholders all have values, one with a placeholder left over, one whose
// key is absent and one that is blank.
TEST(SamdRecipes, PlaceholdersAreReplacedInOrderAndLeftoversRefused) {
    const platform_config::PlatformPropertyMap properties{
        {"recipe.c.combine.pattern", "\"/t/gcc\" -o \"/b/x.elf\" {object_files} \"/b/{archive_file}\""},
        {"recipe.size.pattern", "\"/t/size\" -A \"{build.path}/x.elf\""},
        {"recipe.blank", "   "},
    };
    const auto link = expand_samd_recipe(
        properties, "recipe.c.combine.pattern",
        {{"{object_files}", "\"/b/s.o\" \"/b/core/variant.cpp.o\""}, {"{archive_file}", "core/core.a"}});
    ASSERT_TRUE(link) << link.error().message;
    // The quotes are gone after splitting. The object placeholder has become two arguments, while
    // the quoted archive path with its placeholder inside stays one.
    EXPECT_EQ(*link, (Argv{"/t/gcc", "-o", "/b/x.elf", "/b/s.o", "/b/core/variant.cpp.o", "/b/core/core.a"}));

    // The size recipe still holds {build.path} because no values are passed, and the objcopy key
    // is not in the map at all.
    const std::vector<std::pair<std::string, std::string>> refusals{
        {"recipe.size.pattern", "SAMD NativeRelink recipe remains unresolved: recipe.size.pattern"},
        {"recipe.objcopy.bin.pattern",
         "SAMD NativeRelink Release property is missing: recipe.objcopy.bin.pattern"},
    };
    for (const auto& [key, message] : refusals) {
        SCOPED_TRACE(key);
        const auto expanded = expand_samd_recipe(properties, key, {});
        // This has to be an assertion that stops the test, since the next line reads the error.
        ASSERT_FALSE(expanded);
        EXPECT_EQ(expanded.error().message, message);
    }
    // A blank recipe is taken as stored and gives no command.
    EXPECT_FALSE(expand_samd_recipe(properties, "recipe.blank", {}));
}

// Rows cover two candidate folders, a relative folder taken from /work, a folder that comes too
// late, and a link line without the library.
TEST(SamdRecipes, TheCmsisArchiveLiesInTheNearestSearchRootBeforeTheLibrary) {
    struct Case {
        std::string name;
        Argv link;
        // One column can hold either outcome, because the loop compares the normalized path on
        // success and the message on failure.
        std::string result;  // the archive path, or the refusal
    };
    const std::vector<Case> cases{
        {"nearest of two roots",
         {"gcc", "-L/far", "-Wl,--start-group", "-L/near/", "-larm_cortexM0l_math"},
         "/near/libarm_cortexM0l_math.a"},
        {"relative root", {"gcc", "-Llib", "-larm_cortexM0l_math"}, "/work/lib/libarm_cortexM0l_math.a"},
        {"no root before the flag",
         {"gcc", "-larm_cortexM0l_math", "-L/after"},
         "SAMD NativeRelink CMSIS search root is missing"},
        {"no flag", {"gcc", "-L/x", "-lm"}, "SAMD NativeRelink link graph is missing -larm_cortexM0l_math"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto archive =
            resolve_samd_cmsis_archive(c.link, "-larm_cortexM0l_math", "libarm_cortexM0l_math.a", "/work");
        EXPECT_EQ(archive ? fs::path(*archive).lexically_normal().string() : archive.error().message,
                  c.result);
    }
}

TEST(SamdRecipes, TheLinkerScriptIsTheRestOfTheFirstDashTArgument) {
    // The first match wins, so the second script is ignored.
    EXPECT_EQ(find_linker_script_argument({"gcc", "-Tflash.ld", "-T/second.ld"}), "flash.ld");
    // A bare "-T" names no script of its own; the next argument is never taken.
    EXPECT_EQ(find_linker_script_argument({"gcc", "-T", "flash.ld"}), "");
    EXPECT_EQ(find_linker_script_argument({"gcc", "-Wl,-T,flash.ld"}), std::nullopt);
}

// The two patterns overlap on .data, which takes up program space as well as RAM.
TEST(SamdSizeOutput, ProgramAndRamSizesBoundToTheToolsOutput) {
    const platform_config::PlatformPropertyMap properties{
        {"recipe.size.regex", "^(?:\\.text|\\.data)\\s+([0-9]+).*"},
        {"recipe.size.regex.data", "^(?:\\.data|\\.bss)\\s+([0-9]+).*"},
    };
    // Program size is .text plus .data, 880 + 8 = 888. RAM is .data plus .bss, 8 + 32 = 40.
    const std::string out = "x.elf  :\nsection size addr\n.text 880 8192\n.data 8 0\n.bss 32 0\n";
    const auto summary = parse_samd_size_output(properties, out, "");
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->program_bytes, 888U);
    EXPECT_EQ(summary->ram_bytes, 40U);
    EXPECT_EQ(summary->evidence_sha256.size(), 64U);
    // A warning on the error stream leaves the section lines untouched but still changes the hash,
    // because the hash covers both streams.
    EXPECT_NE(parse_samd_size_output(properties, out, "warning\n")->evidence_sha256,
              summary->evidence_sha256);
    // Output in which no line matches the patterns is an error, not a size of zero.
    const auto unreadable = parse_samd_size_output(properties, "nothing here\n", "");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, native_relink::samd::SamdNativeRelinkErrorKind::ExecutionFailed);
}

}  // namespace
}  // namespace zarn::engine::pipeline

namespace zarn::engine::pipeline {
namespace {

// The first row has a matched host and certified access, so its message comes from the board test
// alone. The last row passes both early tests and fails only when the properties are resolved,
// which shows where the early refusals end.
TEST(SamdGate, RefusesOtherTargetsAndUnauthorizedBuildsBeforeReadingAnything) {
    // The gate takes the lease by pointer, so it must outlive every call in the loop.
    const toolchain_identity::ToolchainIdentityLease lease;
    SamdGateInput input;
    input.toolchain_root = "/nonexistent";
    input.build_folder = "/nonexistent/b";
    input.lease = &lease;
    input.access.mode = NativeRelinkAccessMode::qualification_probe;
    input.host_matched = true;
    const std::string target = "SAMD NativeRelink requires an arduino:samd:* target";
    const std::string binding =
        "SAMD NativeRelink property reuse requires an authorized host/target/toolchain binding";
    struct Case {
        std::string fqbn;
        bool matched;
        NativeRelinkAccessMode mode;
        std::string message;
    };
    const std::vector<Case> cases{
        {"arduino:avr:uno", true, NativeRelinkAccessMode::certified, target},
        {"arduino:samd:mkrzero", false, NativeRelinkAccessMode::qualification_probe, binding},
        {"arduino:samd:mkrzero", true, NativeRelinkAccessMode::disabled, binding},
        {"arduino:samd:mkrzero", true, NativeRelinkAccessMode::certified,
         "SAMD NativeRelink cannot resolve native Release properties"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fqbn);
        // The input is shared by all rows, so each pass sets all three varying fields and nothing
        // carries over from the row before.
        input.board = fqbn::BoardTarget::decode(c.fqbn).value();
        input.host_matched = c.matched;
        input.access.mode = c.mode;
        const auto gated = gate_samd_native_relink(input);
        ASSERT_FALSE(gated);
        EXPECT_EQ(gated.error().message, c.message);
    }
}

}  // namespace
}  // namespace zarn::engine::pipeline
