/*
 * Exercises the smoke test preparation, budget check and partition table search against real files
 * in temporary folders. The first two tests build a board.json value and a package folder, pass
 * them with a profile to prepare_smoke_sketch, and compare either the prepared sketches or the
 * exact error text. The budget test feeds one parsed compile result through profile_usage_evidence
 * into check_declared_budgets, so the two are checked as a pair. The last test looks for a
 * partition table before and after one is written. Error and result texts are compared literally,
 * so a change of wording in the code under test has to be repeated here.
 */
#include "app/boards/passport/smoke_tests.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards::passport {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Unwraps the result at once, so it suits only text that is known to be valid JSON.
json::Value parse(std::string_view text) {
    return json::parse(text).value();
}

// The id "p1" is the one that the error texts and the "profiles" lists in these tests refer to.
records::BoardPassportProfile profile_with(std::vector<std::string> smoke_tests) {
    records::BoardPassportProfile profile;
    profile.id = "p1";
    profile.smoke_tests = std::move(smoke_tests);
    return profile;
}

// board.json declaring one smoke test with the given members besides its id.
json::Value declaring(std::string_view members) {
    // The fixed part ends in a comma, so members must hold at least one member;
    // "mode":"compile-only" gives {"smoke_tests":[{"id":"s","mode":"compile-only"}]}.
    return parse(std::string(R"({"smoke_tests":[{"id":"s",)") + std::string(members) + "}]}");
}

TEST(SmokeTests, PreparesDeclaredSketchesInsideThePackage) {
    TempDir package;
    // The upper-case extension shows that the .ino check ignores case.
    write_tree_file(package / "smoke/blink.INO", "void setup() {}\nvoid loop() {}\n");
    // The sketch path carries outer spaces and a backslash separator, both of which must be
    // accepted and still lead to smoke/blink.INO. The budget of -1 is not a non-negative integer
    // and has to come out as absent, not as an error.
    const json::Value board = parse(
        R"({"smoke_tests":[{"id":"s","mode":"compile-only","sketch":" smoke\\blink.INO ","timeout_seconds":30,)"
        R"("resource_limits":{"max_flash_bytes":2000,"max_ram_bytes":-1}},)"
        R"({"id":"d","mode":"device-upload","profiles":["p1"]}]})");
    // The profile lists the device test first although board.json declares it second; each id
    // lands in its own list, so the device test does not stop the sketch from being prepared.
    const PreparedSmokeTests prepared =
        prepare_smoke_sketch(board, package.path(), profile_with({"d", "s"})).value();
    ASSERT_EQ(prepared.executable.size(), 1u);
    EXPECT_EQ(prepared.executable[0].id, "s");
    EXPECT_TRUE(prepared.executable[0].declared);
    EXPECT_EQ(prepared.executable[0].limits.max_flash_bytes, 2000u);
    EXPECT_EQ(prepared.executable[0].limits.max_ram_bytes, std::nullopt);
    EXPECT_EQ(prepared.executable[0].limits.timeout_seconds, 30u);
    ASSERT_EQ(prepared.skipped.size(), 1u);
    // A device test gives a complete result right away, with status "skipped" and a duration of 0,
    // because it is not run here.
    EXPECT_EQ(
        json::write(prepared.skipped[0]),
        R"({"duration_ms":0,"id":"d","mode":"device-upload","reason":"Explicit user consent and a selected )"
        R"(physical device are required; qualification never auto-uploads.","status":"skipped"})");

    // Only device tests, or none at all: the controlled minimal sketch.
    for (const auto& ids : {std::vector<std::string>{"d"}, std::vector<std::string>{}}) {
        // In both rounds no declared sketch can be compiled, and the fallback fills executable
        // with exactly one entry, so a caller still has something to build.
        const auto minimal = prepare_smoke_sketch(board, package.path(), profile_with(ids)).value();
        ASSERT_EQ(minimal.executable.size(), 1u);
        EXPECT_EQ(minimal.executable[0].id, "zarn-controlled-minimal-v1");
        EXPECT_FALSE(minimal.executable[0].declared);
    }
}

TEST(SmokeTests, RefusesSketchesThatLeaveThePackageOrBreakTheRules) {
    TempDir temp;
    const stdfs::path package = temp / "package";
    write_tree_file(package / "ok.ino", "x");
    write_tree_file(package / "empty.ino", "");
    // One byte over the limit of 1048576 bytes; edge.ino below is exactly at the limit and must be
    // prepared, which pins the bound as inclusive.
    write_tree_file(package / "big.ino", std::string(1048577, 'x'));
    write_tree_file(package / "edge.ino", std::string(1048576, 'x'));
    // In UTF-8 the byte E9 opens a three-byte sequence, so on its own it is invalid text, although
    // the file size is acceptable.
    write_tree_file(package / "latin1.ino", "\xE9");
    write_tree_file(temp / "outside/escape.ino", "x");
    // The file behind this link is a regular file with a valid name and size, so it can be refused
    // only by resolving where its folder really lies.
    stdfs::create_directory_symlink(temp / "outside", package / "linked");
    // The target is a valid sketch inside the package, so the refusal comes from the link itself.
    stdfs::create_symlink(package / "ok.ino", package / "link.ino");
    stdfs::create_directories(package / "folder.ino");
    // Each case breaks one rule and keeps the rest valid, so the message shows which check fired.
    // The cases with no "profiles" member get past the profile check, while an empty "profiles"
    // list allows no profile. The mode is matched with its exact case, so 'Compile-Only' is
    // unsupported.
    const struct {
        std::string members;
        std::vector<std::string> ids;
        std::string error;  // empty: prepared
    } cases[] = {
        {R"("mode":"compile-only","sketch":"ok.ino")",
         {"s", "s"},
         "Validation profile 'p1' repeats smoke test 's'."},
        {R"("mode":"compile-only","sketch":"ok.ino")",
         {"t"},
         "Validation profile 'p1' references unknown smoke test 't'."},
        {R"("mode":"compile-only","sketch":"ok.ino","profiles":[])",
         {"s"},
         "Smoke test 's' does not allow validation profile 'p1'."},
        {R"("mode":"Compile-Only","sketch":"ok.ino")",
         {"s"},
         "Smoke test 's' has unsupported mode 'Compile-Only'."},
        {R"("mode":"compile-only")", {"s"}, "Smoke test 's' has no sketch path."},
        {R"("mode":"compile-only","sketch":"../x.ino")",
         {"s"},
         "Smoke test 's' sketch path '../x.ino' is unsafe."},
        {R"("mode":"compile-only","sketch":"/ok.ino")",
         {"s"},
         "Smoke test 's' sketch path '/ok.ino' is unsafe."},
        {R"("mode":"compile-only","sketch":"  ")", {"s"}, "Smoke test 's' sketch path '  ' is unsafe."},
        {R"("mode":"compile-only","sketch":"ok.cpp")",
         {"s"},
         "Smoke test 's' must reference an Arduino .ino sketch."},
        {R"("mode":"compile-only","sketch":"link.ino")",
         {"s"},
         "Smoke test 's' sketch is not a regular package file."},
        {R"("mode":"compile-only","sketch":"folder.ino")",
         {"s"},
         "Smoke test 's' sketch is not a regular package file."},
        {R"("mode":"compile-only","sketch":"empty.ino")",
         {"s"},
         "Smoke test 's' sketch size 0 is outside the 1..1048576 byte limit."},
        {R"("mode":"compile-only","sketch":"big.ino")",
         {"s"},
         "Smoke test 's' sketch size 1048577 is outside the 1..1048576 byte limit."},
        {R"("mode":"compile-only","sketch":"edge.ino")", {"s"}, ""},
        {R"("mode":"compile-only","sketch":"linked/escape.ino")",
         {"s"},
         "Smoke test 's' escapes the installed board package."},
        {R"("mode":"compile-only","sketch":"latin1.ino")",
         {"s"},
         "Smoke test 's' must be valid UTF-8 Arduino source: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        const auto prepared = prepare_smoke_sketch(declaring(c.members), package, profile_with(c.ids));
        // Success is mapped to an empty string, so one comparison covers both the refused cases
        // and the accepted edge.ino.
        EXPECT_EQ(prepared ? std::string() : prepared.error().message, c.error);
    }
    // Kept out of the table because only the start of this message is compared, not its full text.
    const auto missing = prepare_smoke_sketch(declaring(R"("mode":"compile-only","sketch":"none.ino")"),
                                              package, profile_with({"s"}));
    EXPECT_TRUE(missing.error().message.starts_with("Cannot inspect smoke test 's' sketch "))
        << missing.error().message;
}

TEST(SmokeTests, ChecksDeclaredBudgetsAgainstCompilerFigures) {
    // The log reports 9 bytes of RAM and the diagnostics report 11; the expected 11 shows that the
    // structured figure wins. Flash is given in the log alone, so 924 must be read from its text.
    // Neither source gives a warning count.
    const SmokeUsage usage = profile_usage_evidence(parse(
        R"({"log":"Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.\nGlobal variables use 9 bytes (0%) of dynamic memory, leaving 2039 bytes for local variables. Maximum is 2048 bytes.\n",)"
        R"("diagnostics":{"resources":{"ramUsedBytes":11}}})"));
    EXPECT_EQ(usage.flash_used_bytes, 924u);
    EXPECT_EQ(usage.ram_used_bytes, 11u);
    EXPECT_EQ(usage.warning_count, std::nullopt);
    // Usage equal to the limit still holds: 924 of 924 and 11 of 11 give no violation. The braces
    // fill flash, RAM, warnings and timeout in that order.
    EXPECT_TRUE(check_declared_budgets({924, 11, std::nullopt, std::nullopt}, usage).empty());
    // Each limit is one below the usage, and the texts come in the order flash, RAM, warnings. A
    // warning budget of 0 with no reported count is a violation, since a missing figure cannot
    // prove that the budget holds.
    EXPECT_EQ(check_declared_budgets({923, 10, 0, std::nullopt}, usage),
              (std::vector<std::string>{
                  "Flash usage 924 exceeds declared limit 923", "RAM usage 11 exceeds declared limit 10",
                  "Warning budget was declared but compiler diagnostics did not report a count"}));
    // Only the declared flash budget is reported; missing RAM and warning figures do not matter
    // when no budget asks for them.
    EXPECT_EQ(check_declared_budgets({1, std::nullopt, std::nullopt, std::nullopt}, SmokeUsage{}),
              std::vector<std::string>{"Flash budget was declared but compiler output did not report usage"});
}

TEST(SmokeTests, FindsAndHashesThePartitionTable) {
    TempDir build;
    // A build folder without a table is a normal outcome and gives no value.
    EXPECT_EQ(hash_partition_table(build.path()), std::nullopt);
    write_tree_file(build / "sketch/Partitions.CSV", "nvs,data,nvs,0x9000,0x5000\n");
    // The returned path keeps the file's own spelling, although the name is matched in any case,
    // and the hash covers the whole content with its final newline.
    EXPECT_EQ(hash_partition_table(build.path()),
              (std::pair<std::string, std::string>{"sketch/Partitions.CSV",
                                                   hash::sha256_hex("nvs,data,nvs,0x9000,0x5000\n")}));
}

}  // namespace
}  // namespace zarn::app::boards::passport
