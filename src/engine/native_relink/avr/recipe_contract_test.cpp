#include "engine/native_relink/avr/recipe_contract.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

// The link of a graph transition reads the planned library objects, the sketch object and the Core
// archive of this build, and nothing else of it.
TEST(RecipeContract, AGraphTransitionLinkReadsExactlyItsPlannedObjects) {
    testing::TempDir temp;
    for (const char* tool : {"tools/avr-gcc", "tools/avr-objcopy", "tools/avr-size"}) {
        testing::write_tree_file(temp / tool, "#!/bin/sh\n");
        fs::permissions(temp / tool, fs::perms::owner_all);
    }
    // libraries/Wire/Wire.cpp.o is left out on purpose, while stale.o exists and so can only be
    // refused for being undeclared.
    for (const char* file : {"build/core/core.a", "build/sketch/S.ino.cpp.o", "build/stale.o"}) {
        testing::write_tree_file(temp / file, "x");
    }
    // The check works with resolved paths, and the temporary folder may itself be reached through
    // a link, so the recipes are written with resolved paths as well.
    const fs::path build = fs::canonical(temp / "build");
    const fs::path tools = fs::canonical(temp / "tools");
    // `extra` follows {object_files} directly and must bring its own leading space to become a
    // token. The doubled braces in the format leave single ones for the placeholders.
    const auto inputs = [&](std::string_view extra, ReleaseCcdbGraphMode mode) {
        return ReleaseRecipeInputs{
            "contract",
            fmt::format("{0}/avr-gcc -Os -flto -fuse-linker-plugin -o {1}/S.ino.elf {{object_files}}{2} "
                        "{{archive_file_path}} -L{1} -lm",
                        tools.string(), build.string(), extra),
            fmt::format("{0}/avr-objcopy -O ihex -j .eeprom {1}/S.ino.elf {1}/S.ino.eep", tools.string(),
                        build.string()),
            fmt::format("{0}/avr-objcopy -O ihex -R .eeprom {1}/S.ino.elf {1}/S.ino.hex", tools.string(),
                        build.string()),
            fmt::format("{0}/avr-size -A {1}/S.ino.elf", tools.string(), build.string()),
            build,
            build / "S.ino.elf",
            build / "S.ino.eep",
            build / "S.ino.hex",
            build / "core/core.a",
            build / "sketch/S.ino.cpp.o",
            {build / "libraries/Wire/Wire.cpp.o"},
            {tools},
            {(tools / "avr-gcc").string(), "-c", "-Os", "-flto"},
            mode,
        };
    };
    struct Case {
        const char* name;
        std::string extra;
        ReleaseCcdbGraphMode mode;
        std::optional<Code> refused;
    };
    const Case cases[] = {
        {"planned objects", "", ReleaseCcdbGraphMode::graph_transition, std::nullopt},
        {"an undeclared build-local object", " " + (build / "stale.o").string(),
         ReleaseCcdbGraphMode::graph_transition, Code::RecipeMismatch},
        // A finished build's link names objects that exist.
        {"baseline with an absent object", "", ReleaseCcdbGraphMode::baseline, Code::MissingFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto contract = check_release_recipe_contract(inputs(c.extra, c.mode));
        if (!c.refused) {
            ASSERT_TRUE(contract.has_value()) << contract.error().detail;
            EXPECT_EQ(contract->archive_file, "core/core.a");
            continue;
        }
        ASSERT_FALSE(contract.has_value());
        EXPECT_EQ(contract.error().code, *c.refused) << contract.error().detail;
        // RecipeMismatch is the code of many refusals, so the detail is compared too, to show that
        // the comparison of build-local inputs gave it.
        if (c.mode == ReleaseCcdbGraphMode::graph_transition) {
            EXPECT_EQ(contract.error().detail,
                      "graph-transition combine recipe contains a missing, duplicated, or undeclared "
                      "build-local .o/.a input");
        }
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
