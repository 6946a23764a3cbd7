/*
 * Checks the token rule, the one-time read of the environment, and what the shared patterns accept
 * and capture. The pattern tests are tables of text and expected capture, and the two with a
 * capture group go through first_group, which folds "no match" and "no group" into an empty
 * optional. The environment test depends on running before anything else in the process has called
 * qualification_token, because that first call fixes the value.
 */
#include "base/lazy_statics/lazy_statics.hpp"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::lazy_statics {
namespace {

// Group 1 of the first match, or none.
std::optional<std::string> first_group(const regex::Regex& pattern, std::string_view text) {
    const auto match = pattern.search(text);
    // The streamed message is evaluated only when the expectation fails, so error() is not read on
    // a successful search.
    EXPECT_TRUE(match.has_value()) << match.error().message;
    // Three layers can be empty: the search may fail, it may find nothing, or group 1 may have
    // taken no part in the match.
    if (!match || !*match || !(*match)->group(1)) {
        return std::nullopt;
    }
    return std::string(*(*match)->group(1));
}

TEST(QualificationToken, AcceptsOnlySixtyFourLowerHexDigits) {
    const std::string valid(64, 'a');
    const std::string with_newline = valid + "\n";  // 65 characters
    // 63 characters, one below the required length; with_newline covers one above it.
    const std::string too_short = valid.substr(1);
    const struct {
        const char* value;
        bool present;
    } cases[] = {
        {valid.c_str(), true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {nullptr, false},
        {"", false},
        {with_newline.c_str(), false},
        {too_short.c_str(), false},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},
        {"0123456789abcdeg0123456789abcdef0123456789abcdef0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        // A null value needs a label of its own, since the trace text is built from the pointer.
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        const auto token = parse_qualification_token(c.value);
        EXPECT_EQ(token.has_value(), c.present);
        if (token) {
            EXPECT_EQ(*token, c.value);
        }
    }
}

// The variable must be set before the first qualification_token() call, or the static would
// already hold another result.
TEST(QualificationToken, IsReadOnceFromTheEnvironment) {
    const std::string token(64, 'b');
    ::setenv("ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", token.c_str(), 1);
    std::vector<std::thread> threads;
    // Sized up front so that each thread writes its own element and the vector never reallocates
    // while they run; no lock is needed.
    std::vector<const std::optional<std::string>*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &qualification_token(); });
    }
    for (auto& thread : threads) {
        // Joining makes the writes to seen visible before the loop below reads them.
        thread.join();
    }
    ::setenv("ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", "changed", 1);
    // Equal addresses show that all threads got the one static object, not just equal values. Had
    // the variable been read again, "changed" would have parsed to an absent token and failed the
    // last check.
    for (const auto* value : seen) {
        EXPECT_EQ(value, &qualification_token());
    }
    EXPECT_EQ(qualification_token(), token);
}

TEST(TrustedSketchDiagnosticPattern, MatchesAbsoluteSketchDiagnostics) {
    const struct {
        const char* line;
        std::optional<std::string> path;
    } cases[] = {
        {"C:\\p\\sketch.ino:12:5: error: 'x' was not declared", "C:\\p\\sketch.ino"},
        {"\"C:\\p\\sketch.ino\":12:5: error: 'x' was not declared", "C:\\p\\sketch.ino"},
        {"  c:/p/Sketch.INO.cpp:3: Fatal Error: missing", "c:/p/Sketch.INO.cpp"},
        {"/home/me/p/p.ino:7:1: warning: unused", "/home/me/p/p.ino"},
        {"\\\\server\\share\\p.ino:1:1: error: x", "\\\\server\\share\\p.ino"},
        {"C:\\p\\sketch.h:12:5: error: x", std::nullopt},
        {"sketch.ino:12:5: error: x", std::nullopt},
        {"p\\sketch.ino:12:5: error: x", std::nullopt},
        {"C:\\p\\sketch.ino:12:5: note: x", std::nullopt},
        {"C:\\p\\sketch.ino: error: x", std::nullopt},
    };
    // The rejected lines each break one condition: a ".h" file, a path that is not absolute, the
    // word "note", or no line number after the path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(first_group(trusted_sketch_diagnostic_pattern(), c.line), c.path);
    }
}

TEST(StaticLibraryArchivePattern, FindsArchiveNames) {
    const struct {
        const char* text;
        std::optional<std::string> archive;
    } cases[] = {
        {"build/core/libcore.a", "libcore.a"},     {"libcore.a(wiring.c.o)", "libcore.a"},
        {"C:/x/LIBm.A(lib_a-memcpy.o)", "LIBm.A"}, {"build/core/core.a", std::nullopt},
        {"build/mylibcore.a", std::nullopt},
    };
    // "core.a" lacks the "lib" prefix, and in "mylibcore.a" the prefix does not follow a slash. In
    // the "LIBm.A" case, the "lib_a" inside the parentheses is not taken as a name, because it
    // follows a parenthesis.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(first_group(static_library_archive_pattern(), c.text), c.archive);
    }
}

TEST(CombiningMarkPattern, RemovesNonSpacingMarks) {
    // "Café" and "naïve" in decomposed form, plus an enclosing mark (Me), which stays.
    const auto stripped =
        combining_mark_pattern().replace_all("Cafe\xCC\x81 nai\xCC\x88ve a\xE2\x83\x9D", "");
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(stripped.has_value());
    EXPECT_EQ(*stripped, "Cafe naive a\xE2\x83\x9D");
}

}  // namespace
}  // namespace zarn::lazy_statics
