/*
 * Pins down the exact results of the pipeline helpers, mostly with tables of inputs and expected
 * values. Error texts and file names are compared in full, so changing one in the helpers means
 * changing it here too. Two tests change the environment of the test process and put the earlier
 * values of the variables they saved back at the end. The ccache and header time tests use a real
 * child process and real files, because the effect they check lies outside the helper's return
 * value.
 */
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;

TEST(OrchestratorUtilities, FastRelinkFailuresFallIntoTheFirstMatchingClass) {
    // The rows mix letter cases, since matching ignores case. The hook row also contains
    // "compile_commands" and must still land in the earlier class, and the empty message shows
    // that the filler texts of the table match nothing.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"arduino-cli compile --show-properties failed", "properties"},
        {"Missing BUILD.PROJECT_NAME in resolved properties", "properties"},
        {"prebuild hook rewrote compile_commands.json", "prebuild-hooks"},
        {"link failed: undefined reference to `loop'", "compiler"},
        {"flash_args is missing from the build folder", "artifacts"},
        {"core cache identity mismatch", "core-identity"},
        {"CCDB has no sketch entry", "ccdb"},
        {"library archive is stale", "library-semantics"},
        {"", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe_fast_relink_failure(Error{c.text}), c.expected);
    }
}

TEST(OrchestratorUtilities, DebugSwitchAcceptsOneOrTrueOnly) {
    const char* saved = std::getenv("ZARN_FAST_RELINK_DEBUG");
    // Copies the value into a string at once, because the pointer from getenv may no longer be
    // valid after the setenv calls below.
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    const struct {
        const char* value;
        // The row " 1" shows that the value is not trimmed, and "yes" that the wider list of
        // setting_is_truthy does not apply here.
        bool enabled;
    } cases[] = {{"1", true}, {"TRUE", true}, {"true", true}, {" 1", false}, {"yes", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("ZARN_FAST_RELINK_DEBUG", c.value, 1);
        EXPECT_EQ(fast_relink_debug_enabled(), c.enabled);
    }
    ::unsetenv("ZARN_FAST_RELINK_DEBUG");
    // An unset variable must read as off, just like the empty one in the table.
    EXPECT_FALSE(fast_relink_debug_enabled());
    // Nothing is needed in the other case, as the variable was unset just above.
    if (old) {
        ::setenv("ZARN_FAST_RELINK_DEBUG", old->c_str(), 1);
    }
}

TEST(OrchestratorUtilities, CcacheEnvironmentReachesTheRealChild) {
    // The test's own environment may name a cache (CI does): both variables are the test's here.
    const char* const outer_cache = std::getenv("CCACHE_DIR");
    // Kept as a copy for the same reason as in the debug switch test: the next calls overwrite the
    // variable.
    const std::optional<std::string> kept_cache =
        outer_cache == nullptr ? std::nullopt : std::optional<std::string>(outer_cache);
    ::setenv("CCACHE_BASEDIR", "/inherited", 1);
    ::setenv("CCACHE_DIR", "/inherited-cache", 1);
    // Runs a shell with the command's environment and returns the two variables as the child saw
    // them. It works on a copy, so the caller's command keeps its own program and arguments.
    const auto child_sees = [](const platform::process::ProcessCommand& command) {
        testing::TempDir folder;
        // The form ${NAME-unset} prints "unset" only when the variable does not exist. A variable
        // that is merely empty would print nothing, so removing and emptying can be told apart.
        const std::string script = "printf '%s|%s' \"${CCACHE_BASEDIR-unset}\" \"${CCACHE_DIR-unset}\" > '" +
                                   (folder / "env").string() + "'";
        platform::process::ProcessCommand run = command;
        run.program = "sh";
        run.arguments = {"-c", script};
        auto child = platform::process::ChildProcess::spawn(run);
        EXPECT_TRUE(child.has_value());
        // The wait must come before the file is read, or the shell might not have written it yet.
        // The folder lives until the lambda returns, so the file is still there for the read.
        EXPECT_TRUE(child->wait().has_value());
        return testing::read_file(folder / "env");
    };
    platform::process::ProcessCommand plain;
    // With nothing prepared the command stays untouched, and the child therefore inherits both
    // values set above, including CCACHE_BASEDIR.
    EXPECT_FALSE(set_ccache_environment(plain, {}));
    EXPECT_EQ(child_sees(plain), "/inherited|/inherited-cache");

    platform::process::ProcessCommand managed;
    EXPECT_TRUE(set_ccache_environment(managed, {{"CCACHE_DIR", "/root/cache/ccache"}}));
    // CCACHE_BASEDIR was inherited but not prepared, so it is gone, while the prepared CCACHE_DIR
    // replaces the inherited one.
    EXPECT_EQ(child_sees(managed), "unset|/root/cache/ccache");
    ::unsetenv("CCACHE_BASEDIR");
    if (kept_cache) {
        ::setenv("CCACHE_DIR", kept_cache->c_str(), 1);
    } else {
        ::unsetenv("CCACHE_DIR");
    }
}

// These names locate state on disk. A changed pattern would make the pipeline look for files under
// other names than those it wrote before.
TEST(OrchestratorUtilities, PerBoardFileNamesAndMarkers) {
    const auto paths = native_relink_paths("/b/metadata", "uno_ab12", "rel");
    EXPECT_EQ(paths.manifest, "/b/metadata/native_relink_uno_ab12_rel.json");
    EXPECT_EQ(paths.source_backup, "/b/metadata/native_relink_source_uno_ab12_rel.ino");
    EXPECT_EQ(esp32_library_relink_path("/b/metadata", "esp32_cd", "qfast2"),
              "/b/metadata/esp32_library_relink_esp32_cd_qfast2.json");
    // The markers must follow the order of the keys, one path for each.
    const std::vector<std::string> keys = {"arduino_avr_uno_1f", "uno_legacy"};
    EXPECT_EQ(force_rebuild_marker_paths("/t/ZARN_Builds", keys),
              (std::vector<fs::path>{"/t/ZARN_Builds/arduino_avr_uno_1f.force-rebuild",
                                     "/t/ZARN_Builds/uno_legacy.force-rebuild"}));
}

// Release stays on in spite of "0". The quick and shared profiles follow the setting, where "Yes "
// and " ON" also show that white space and letter case are ignored.
TEST(OrchestratorUtilities, GlobalLibraryRootFollowsProfileAndSetting) {
    EXPECT_TRUE(include_global_library_root(CompileProfileKind::release, "0"));
    EXPECT_TRUE(include_global_library_root(CompileProfileKind::portable_fast, std::nullopt));
    EXPECT_TRUE(include_global_library_root(CompileProfileKind::quick_fast, "Yes "));
    EXPECT_TRUE(include_global_library_root(CompileProfileKind::shared_fast, " ON"));
    EXPECT_FALSE(include_global_library_root(CompileProfileKind::quick_fast, "0"));
    EXPECT_FALSE(include_global_library_root(CompileProfileKind::shared_fast, std::nullopt));
}

TEST(OrchestratorUtilities, AiCandidateLabels) {
    // The rest of the label comes back with its case unchanged and without a check of its form:
    // "6F1C" is far too short for a UUID.
    EXPECT_EQ(strip_ai_candidate_prefix("ai-candidate:6F1C"), "6F1C");
    EXPECT_FALSE(strip_ai_candidate_prefix("project-7"));
    EXPECT_FALSE(strip_ai_candidate_prefix(std::nullopt));
    EXPECT_EQ(label_or_source(std::nullopt), "source");
    EXPECT_EQ(label_or_source("Blink"), "Blink");

    EXPECT_EQ(normalize_ai_candidate_identity("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B").value(),
              "6f1c2a3b4d5e4f608a9b0c1d2e3f4a5b");
    // The call to value() succeeds here, which shows that a missing label is a valid answer and
    // not an error.
    EXPECT_EQ(normalize_ai_candidate_identity(std::nullopt).value(), std::nullopt);
    // Each row breaks one rule: no dashes (32 characters), braces around the UUID (38 characters),
    // one digit short (35 characters), and the right length with a final "g", which is no
    // hexadecimal digit.
    for (const char* bad : {"6f1c2a3b4d5e4f608a9b0c1d2e3f4a5b", "{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}",
                            "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5", "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5g"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(normalize_ai_candidate_identity(bad).error().message, "Invalid AI candidate identity");
    }
}

TEST(OrchestratorUtilities, Esp32BaselineNeedsAProjectName) {
    // The project name is stored with spaces and quotes around it, and the baseline must record
    // the bare name.
    platform_config::PlatformPropertyMap properties{{"build.project_name", " \"Blink.ino\" "}, {"a", "1"}};
    const auto baseline = esp32_library_baseline_digest(properties);
    ASSERT_TRUE(baseline.has_value());
    EXPECT_EQ(baseline->project_name, "Blink.ino");
    // Computed from the same unchanged map, so the digest is checked as that of the complete set
    // of properties and not of a cleaned copy.
    EXPECT_EQ(baseline->properties_digest, native_release_properties_digest(properties));
    // Erased only after the digest comparison above, which still needs the full map.
    properties.erase("build.project_name");
    EXPECT_EQ(esp32_library_baseline_digest(properties).error().message,
              "ESP32 library baseline has no build.project_name");
    // An error from resolving the properties must come out with its own text, not as a missing
    // project name.
    const Result<platform_config::PlatformPropertyMap> unresolved =
        std::unexpected(Error{"property resolution failed"});
    EXPECT_EQ(esp32_library_baseline_digest(unresolved).error().message, "property resolution failed");
}

// The paths need not exist, because only their texts are compared. Backslashes count as slashes,
// "C:/xy" fails on the "y" where a slash must stand, and a different drive letter case is a
// mismatch.
TEST(OrchestratorUtilities, PathContainmentIsTextualAndKeepsCase) {
    EXPECT_TRUE(path_is_same_or_under("C:/x", "C:/x/"));
    EXPECT_TRUE(path_is_same_or_under("C:/x/y", "C:/x/"));
    EXPECT_TRUE(path_is_same_or_under("C:\\x\\y", "C:/x"));
    EXPECT_FALSE(path_is_same_or_under("C:/xy", "C:/x/"));
    EXPECT_FALSE(path_is_same_or_under("c:/x/y", "C:/x/"));
}

TEST(OrchestratorUtilities, NewestHeaderTimeCountsOnlyHeaderFilesOfTheFolder) {
    testing::TempDir folder;
    EXPECT_EQ(newest_header_mtime(folder.path()), 0u);
    // Sets access and modification time to whole seconds, so the expected milliseconds are exact
    // and do not depend on when the test runs.
    const auto set_time = [](const fs::path& path, std::time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // The only entry that should count. Its capital extension also shows that the letter case is
    // ignored.
    testing::write_file(folder / "a.H", "");
    set_time(folder / "a.H", 1'000);
    testing::write_file(folder / "main.cpp", "");
    set_time(folder / "main.cpp", 9'000);
    // The entries from here on and main.cpp are all newer than a.H, so counting one by mistake
    // would raise the result. They are left out as a source file, a folder and a file one level
    // deeper.
    fs::create_directory(folder / "dir.h");
    set_time(folder / "dir.h", 8'000);
    fs::create_directories(folder / "sub");
    testing::write_file(folder / "sub" / "deep.hpp", "");
    set_time(folder / "sub" / "deep.hpp", 7'000);
    // 1,000 seconds are 1,000,000 milliseconds. A result of 9,000,000, for example, would mean
    // that main.cpp was counted.
    EXPECT_EQ(newest_header_mtime(folder.path()), 1'000'000u);
    // A folder that does not exist gives 0, the same as one without headers.
    EXPECT_EQ(newest_header_mtime(folder / "missing"), 0u);
}

TEST(OrchestratorUtilities, FingerprintsCutsAndErrorTexts) {
    // Hashing no bytes leaves the FNV-1a start value, so this row checks the constant and the
    // hexadecimal form alone.
    EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
    const std::string text =
        std::string(79, 'x') + "\xe4\xb8\xad" + "y";  // byte 80 lies inside the character
    // The character takes bytes 79 to 81. A cut at 80 would split it and moves back to 79, while
    // 82 lies just behind it and stays.
    EXPECT_EQ(floor_char_boundary(text, 80), 79u);
    EXPECT_EQ(floor_char_boundary(text, 82), 82u);
    // A limit past the end is reduced to the length of the text.
    EXPECT_EQ(floor_char_boundary("ab", 80), 2u);

    const Error cause{"Permission denied (os error 13)"};
    // The AVR and SAMD texts are compared whole, so a doubled or missing space around the engine
    // word would be noticed.
    EXPECT_EQ(dirty_marker_clear_error(NativeRelinkEngine::avr, cause).message,
              "clean CLI baseline committed, but retained NativeRelink dirty marker could not be cleared: "
              "Permission denied (os error 13)");
    EXPECT_EQ(
        dirty_marker_clear_error(NativeRelinkEngine::samd, cause).message,
        "clean SAMD CLI baseline committed, but retained NativeRelink dirty marker could not be cleared: "
        "Permission denied (os error 13)");
    EXPECT_EQ(
        forced_rebuild_invalidation_error(NativeRelinkEngine::samd, cause).message,
        "cannot invalidate SAMD NativeRelink state before forced rebuild: Permission denied (os error 13)");
    EXPECT_EQ(forced_rebuild_invalidation_error(NativeRelinkEngine::avr, cause).message,
              "cannot invalidate NativeRelink state before forced rebuild: Permission denied (os error 13)");
    EXPECT_EQ(install_bound_invalidation_error(cause).message,
              "cannot invalidate install-bound NativeRelink state before migration: Permission denied (os "
              "error 13)");
    EXPECT_EQ(missing_native_recipe_error(SourceLanguage::assembly, "/s/wiring.S").message,
              "Fast Relink requires a board-native assembly recipe for /s/wiring.S");
    // The language is passed in by the caller and not taken from the file extension. The path
    // appears in the message as it was given.
    EXPECT_EQ(missing_native_recipe_error(SourceLanguage::c, "/s/x.c").message,
              "Fast Relink requires a board-native C recipe for /s/x.c");
}

}  // namespace
}  // namespace zarn::engine::pipeline
