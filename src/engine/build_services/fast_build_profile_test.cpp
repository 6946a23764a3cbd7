/*
 * Checks build signatures, the property overrides of each profile and the prebuild-hook helpers
 * against small platform trees planted in temporary folders. The override tests write a
 * platform.txt under packages/<vendor>/hardware/<architecture>/<version>, ask
 * prepare_fast_build_profile about a board and compare keys, values, counts and positions, so the
 * order of the list is pinned too. The read-back test hands the produced hook commands to
 * fast_hook_action, which ties the two functions together: changing a replacement command in one
 * needs the same change in the other.
 */
#include "engine/build_services/fast_build_profile.hpp"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "base/text/split.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// A text that does not decode is reported with the text itself, and the default target keeps the
// test running instead of reading an empty optional.
fqbn::BoardTarget board(std::string_view text) {
    auto decoded = fqbn::BoardTarget::decode(text);
    EXPECT_TRUE(decoded) << text;
    return decoded.value_or(fqbn::BoardTarget{});
}

// Order and duplicates are kept, so the size of the result equals the number of overrides.
std::vector<std::string> keys(const std::vector<PropertyOverride>& overrides) {
    std::vector<std::string> result;
    for (const auto& entry : overrides) {
        result.push_back(entry.key);
    }
    return result;
}

// The fixed digest pins the field order, the separators and both contract texts: changing any of
// them gives every build a new signature.
TEST(BuildSignature, HashesFieldsLinesAndSortedContractMarkers) {
    // Computed independently with python3's hashlib.
    EXPECT_EQ(compute_fast_build_signature(fqbn::BoardTarget::decode("arduino:avr:uno").value(), "1.2.3",
                                           "identity", {"/lib/a", "/Lib/B"}),
              "ad90e0c3ef31b361653822312bdb7628c70df43644148a7c706150f476e5dd21");

    // One contract text is present twice and the other is missing: only the missing one is added
    // and the duplicate stays, so four entries become five. Byte order puts "B" before "b", and
    // "zarn-fast-b..." before "zarn-fast-c...".
    std::vector<std::string> twice{std::string(FAST_BUILD_CONTRACT), std::string(FAST_BUILD_CONTRACT), "b",
                                   "B"};
    add_fast_build_contract_markers(twice);
    EXPECT_EQ(twice, (std::vector<std::string>{"B", "b", std::string(FAST_BUILD_CONTRACT),
                                               std::string(FAST_BUILD_CONTRACT),
                                               std::string(FAST_CCACHE_NAMESPACE)}));
}

TEST(BuildSignature, TimeEnvironmentTellsEmptyFromAbsent) {
    const char* saved = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be valid once the
    // environment is changed below.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::unsetenv("TZ");
    const std::string absent = compiler_time_environment();
    ::setenv("TZ", "", 1);
    const std::string empty = compiler_time_environment();
    // Puts TZ back, or removes it again if it was absent, so later tests in this process see the
    // environment they started with.
    previous ? ::setenv("TZ", previous->c_str(), 1) : ::unsetenv("TZ");
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent.size(), 64u);
}

TEST(FastBuildProfile, HooksAreReplacedOnlyWhereThePlatformDefinesWhatTheyName) {
    TempDir temp;
    const fs::path root = temp / "root";
    const fs::path platform = root / "packages/v/hardware/a/1.0.0";
    // Only compiler.path is defined at first, so the properties that decide about hooks 7 and 9 do
    // not exist yet.
    write_tree_file(platform / "platform.txt", "compiler.path=/bin/\n");
    // Collects the replaced hook keys in list order. The ".windows" variants are left out so that
    // one hook number shows up once. The root is captured by reference and read on each call, so a
    // boards.txt written between calls takes effect.
    const auto hooks = [&](std::string_view fqbn) {
        std::vector<std::string> found;
        for (const auto& entry : prepare_fast_build_profile(
                 root, board(fqbn), CompileProfileKind::shared_fast, CcacheAvailability::unavailable)) {
            if (entry.key.starts_with("recipe.hooks.prebuild.") && !entry.key.ends_with(".windows")) {
                found.push_back(entry.key);
            }
        }
        return found;
    };
    using Keys = std::vector<std::string>;
    // Hook 8 works on {build.path}, which neither planted file defines, and is replaced all the
    // same.
    EXPECT_EQ(hooks("v:a:uno"), Keys{"recipe.hooks.prebuild.8.pattern"})
        << "nothing names a missing property";
    // Lines in boards.txt belong to the board named in front: uno gets build.opt.path and with it
    // hook 9, other gets file_opts.path and with it hook 7.
    write_tree_file(platform / "boards.txt",
                    "uno.build.opt.path={build.path}/build_opt.h\nother.file_opts.path=x\n");
    EXPECT_EQ(hooks("v:a:uno"), (Keys{"recipe.hooks.prebuild.8.pattern", "recipe.hooks.prebuild.9.pattern"}));
    EXPECT_EQ(hooks("v:a:other"),
              (Keys{"recipe.hooks.prebuild.7.pattern", "recipe.hooks.prebuild.8.pattern"}));
}

TEST(FastBuildProfile, OwnHooksAreReadBackAsTheirActionsAndNothingElseIs) {
    TempDir temp;
    const fs::path root = temp / "root";
    // Without build.opt.path hook 9 would not be replaced, and looking it up in `planted` below
    // would throw.
    write_tree_file(root / "packages/v/hardware/a/1.0.0/platform.txt", "build.opt.path=x\n");
    std::map<std::string, std::string> planted;
    for (const auto& entry : prepare_fast_build_profile(
             root, board("v:a:uno"), CompileProfileKind::quick_fast, CcacheAvailability::unavailable)) {
        planted[entry.key] = entry.value;
    }
    // Does the property expansion that normally happens before a hook runs: "{build.path}" in the
    // planted command becomes "/b/build".
    const auto expanded = [&](const std::string& key, std::string_view name, std::string_view value) {
        return text::replace_all(planted.at(key), "{" + std::string(name) + "}", value);
    };
    const std::string folder_hook = "recipe.hooks.prebuild.8.pattern";
    const std::string file_hook = "recipe.hooks.prebuild.9.pattern";
    // Hook 9 is replaced because build.opt.path exists, but its command names build.opt.fqfn, so
    // that is the property needed to read it back.
    const platform_config::PlatformPropertyMap properties{{"build.path", "/b/build"},
                                                          {"build.opt.fqfn", "/b/build/build_opt.h"}};
    const auto folder =
        fast_hook_action(folder_hook, expanded(folder_hook, "build.path", "/b/build"), properties);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->effect, FastHookEffect::make_folder);
    EXPECT_EQ(folder->path, fs::path("/b/build/core"));
    const auto file = fast_hook_action(
        file_hook, expanded(file_hook, "build.opt.fqfn", "/b/build/build_opt.h"), properties);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->effect, FastHookEffect::create_empty_file);
    EXPECT_EQ(file->path, fs::path("/b/build/build_opt.h"));

    // Each row breaks one condition for recognising a hook: the exact command, the value held in
    // the properties, a value that is plain text to the shell, the presence of the property, and a
    // key the profiles replace.
    const struct {
        const char* name;
        std::string key;
        std::string command;
        platform_config::PlatformPropertyMap properties;
    } others[] = {
        {"the platform's own hook under the number", folder_hook, "mkdir -p /b/build/core", properties},
        {"another property value", folder_hook, expanded(folder_hook, "build.path", "/elsewhere"),
         properties},
        {"a value the shell would not read as plain text",
         folder_hook,
         expanded(folder_hook, "build.path", "/b/it's"),
         {{"build.path", "/b/it's"}}},
        {"the named property missing", folder_hook, expanded(folder_hook, "build.path", "/b/build"), {}},
        {"no hook of the profiles", "recipe.hooks.prebuild.1.pattern", "true", properties},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        EXPECT_EQ(fast_hook_action(other.key, other.command, other.properties), std::nullopt);
    }
}

TEST(FastBuildProfile, OverridesPerProfile) {
    TempDir temp;
    const fs::path root = temp / "root";
    write_tree_file(root / "packages" / "esp32" / "hardware" / "esp32" / "2.0.17" / "platform.txt",
                    "compiler.path={runtime.tools.xtensa.path}/bin/\ncompiler.cpp.flags=-c\n"
                    "build.opt.path={build.path}/build_opt.h\n");
    const auto quick = prepare_fast_build_profile(
        root, board("esp32:esp32:esp32s3"), CompileProfileKind::quick_fast, CcacheAvailability::available);
    // The summands follow the order of the list: overlay, skipped recipes, hooks, speed flags.
    // Index 6 is therefore the last overlay entry, index 7 the first skipped recipe and index 28
    // the last flag.
    ASSERT_EQ(quick.size(), 7u + 12u + 4u + 6u);
    // The closing slash matters because platforms write the compiler's name directly behind
    // compiler.path.
    EXPECT_EQ(quick.front(), (PropertyOverride{"compiler.path", (root / "bin" / "ccache").string() + "/"}));
    // The platform's own "-c" is kept and a reference is appended; the last override of the list
    // defines the property it refers to.
    EXPECT_EQ(quick[6], (PropertyOverride{"compiler.cpp.flags", "-c {compiler.zarn.final_flags}"}));
    EXPECT_EQ(quick[7], (PropertyOverride{"recipe.objcopy.bin.pattern", ""}));
    EXPECT_EQ(quick.back(), (PropertyOverride{"compiler.zarn.final_flags", "-O1 -g0 -fno-lto"}));

    // A board whose platform is not installed gets no overlay and no replaced hooks.
    const auto elsewhere = prepare_fast_build_profile(
        root, board("esp32:other:esp32s3"), CompileProfileKind::quick_fast, CcacheAvailability::available);
    EXPECT_EQ(elsewhere.size(), 12u + 2u + 6u);
    EXPECT_EQ(elsewhere.front().key, "recipe.objcopy.bin.pattern");

    const auto shared = prepare_fast_build_profile(
        root, board("esp32:esp32:esp32s3"), CompileProfileKind::shared_fast, CcacheAvailability::unavailable);
    // Without ccache the seven overlay entries are gone, and this profile skips six recipes where
    // the quick one skips twelve, so index 5 is the last of them.
    EXPECT_EQ(keys(shared).size(), 6u + 4u + 6u);
    EXPECT_EQ(shared[5].key, "recipe.hooks.objcopy.postobjcopy.4.pattern");
    EXPECT_EQ(prepare_fast_build_profile(root, board("esp32:esp32:esp32s3"),
                                         CompileProfileKind::portable_fast, CcacheAvailability::available)
                  .size(),
              7u);
    EXPECT_TRUE(prepare_fast_build_profile(root, board("esp32:esp32:esp32s3"), CompileProfileKind::release,
                                           CcacheAvailability::available)
                    .empty());
    EXPECT_FALSE(resolve_installed_platform_dir(root, board("esp32:other:x")));
    // Root, board and identity are equal, so only the profile kind can make the two signatures
    // differ.
    EXPECT_NE(
        core_cache_signature(root, board("esp32:esp32:esp32s3"), CompileProfileKind::release, "id"),
        core_cache_signature(root, board("esp32:esp32:esp32s3"), CompileProfileKind::portable_fast, "id"));
}

TEST(FastBuildProfile, PrebuildHookNumbers) {
    // A board prefix such as "uno." is accepted because a dot separates it, while "myrecipe" is
    // another word. 4294967295 is the largest 32-bit number, and one more gives none instead of
    // wrapping to 0. The last row shows that text right after ".pattern" does not matter.
    for (const auto& [line, number] :
         std::initializer_list<std::pair<std::string_view, std::optional<std::uint32_t>>>{
             {"recipe.hooks.prebuild.12.pattern=x", 12},
             {" uno.recipe.hooks.prebuild.3.pattern.windows = y", 3},
             {"myrecipe.hooks.prebuild.3.pattern=z", std::nullopt},
             {"recipe.hooks.prebuild.x.pattern=z", std::nullopt},
             {"recipe.hooks.prebuild.4294967295.pattern", 4294967295u},
             {"recipe.hooks.prebuild.4294967296.pattern", std::nullopt},
             {"recipe.hooks.prebuild.5.patterns", 5}}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(prebuild_hook_number(line), number);
    }
}

}  // namespace
}  // namespace zarn::engine::build_services
