/*
 * Exercises collect_post_build_evidence on small build folders written under a temporary directory
 * and checks what it returns, what it sends to the live callback and what it leaves in the bounded
 * log. FinishedCompile sets up a build whose evidence can be collected; the tests then vary its
 * inputs, files or log limits before calling collect(). Text meant for one output only is also
 * checked to be absent from the other. The compile's output is a two-line string fed to the
 * analyser.
 */
#include "engine/orchestrator/post_build_evidence/post_build_evidence.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator::post_build_evidence {
namespace {

namespace fs = std::filesystem;
using build_services::BoundedBuildLog;
using testing::TempDir;
using testing::write_tree_file;

// Goes into the analyser and is expected back verbatim as the only summary line, so its wording
// must remain one the analyser takes for a size summary.
const std::string k_size_line =
    "Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.";

// A build folder the Arduino CLI has just finished: its options, its firmware and the digest of its
// output.
struct FinishedCompile {
    // Stays ahead of `build`, whose initializer reads temp.path(): members are initialized in
    // declaration order.
    TempDir temp;
    // Only the temporary directory is made canonical, because fs::canonical needs an existing path
    // and "build" is not there yet. With links resolved, the path can be compared as text with one
    // in a log line.
    fs::path build = fs::canonical(temp.path()) / "build";
    build_services::CliOutputAnalyser output;
    PostBuildInput input;
    // 1,048,576 and 65,536, far more than these tests log, so nothing is cut unless a test
    // replaces the log.
    BoundedBuildLog log = build_services::new_bounded_build_log(1 << 20, 1 << 16);
    std::vector<std::string> lines;

    FinishedCompile() {
        write_tree_file(build / "build.options.json", "{\n  \"fqbn\": \"arduino:avr:uno\"\n}");
        // Carries the sketch name "Sk" set below, and is the file expected back as the primary
        // artifact.
        write_tree_file(build / "Sk.ino.hex", ":00000001FF\n");
        write_tree_file(build / "compile_commands.json", "[]");
        // One warning line and one size line, hence the expected warning count of 1 and the single
        // summary line.
        build_services::parse_cli_output_lines(output, "main.cpp:1: warning: unused\n" + k_size_line + "\n");
        // Points into this same object, so a copied or moved FinishedCompile would still refer to
        // the digest of the first one.
        input.output = &output;
        input.build_folder = build;
        input.toolchain_root = fs::canonical(temp.path()) / "root";
        input.board = fqbn::BoardTarget::decode("arduino:avr:uno").value();
        input.sketch_name = "Sk";
    }

    Result<PostBuildEvidence> collect() {
        // Each view is copied into a string, since it need not stay valid after the callback
        // returns.
        return collect_post_build_evidence(input, log,
                                           [&](std::string_view line) { lines.emplace_back(line); });
    }
    // Joined without a separator because the lines bring their own line feeds; a search can then
    // span several callback calls.
    std::string sent() const { return fmt::format("{}", fmt::join(lines, "")); }
};

TEST(PostBuildEvidence, ReportsOptionsCountsAndEvidence) {
    struct Case {
        std::string name;
        std::string pre_options;
        bool verbose;
        std::uint32_t compiles;
        std::string sent_and_logged;  // empty: none
        std::string sent_only;        // empty: none
    };
    // Must equal the options file written by FinishedCompile byte for byte, or the "unchanged
    // options" row would report a change.
    const std::string after = "{\n  \"fqbn\": \"arduino:avr:uno\"\n}";
    // Compile counts 4 and 5 lie on either side of the switch from the "Only 4 files compiled"
    // text to the "Full Build" text. In the last row the options differ in line feeds alone and
    // still count as changed; in the printed copy each line feed becomes a space, so "{", a line
    // feed and two spaces show as "{" and three spaces.
    const Case cases[] = {
        {"first build", "", true, 4,
         "\n[INFO] Fast Build: Only 4 files compiled (Incremental). Full logs appear "
         "only on clean builds.\n",
         ""},
        {"unchanged options", after, true, 5,
         "\n[INFO] Full Build: 5 files compiled. Consider running warmup first.\n",
         "[DIAG] build.options.json unchanged - incremental build SHOULD work\n"},
        {"options differing in line feeds", "{  \"fqbn\": \"arduino:avr:uno\"}", false, 9,
         "[DIAG] build.options.json CHANGED! This invalidates incremental build!\n[DIAG] OLD: {  \"fqbn\": "
         "\"arduino:avr:uno\"}\n[DIAG] NEW: {   \"fqbn\": \"arduino:avr:uno\" }\n",
         ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        FinishedCompile compile;
        // Only a view is stored; `cases` outlives every `compile`, so the text remains valid
        // during collect().
        compile.input.pre_build_options = row.pre_options;
        compile.input.verbose = row.verbose;
        compile.input.gcc_compile_count = row.compiles;
        const Result<PostBuildEvidence> evidence = compile.collect();
        ASSERT_TRUE(evidence) << evidence.error().message;
        const std::string log = build_services::render_bounded_log(compile.log);
        EXPECT_NE(compile.sent().find(row.sent_and_logged), std::string::npos) << compile.sent();
        EXPECT_NE(log.find(row.sent_and_logged), std::string::npos) << log;
        // The guard is needed because find("") returns 0, which would make the check for absence
        // fail on rows without such text.
        if (!row.sent_only.empty()) {
            EXPECT_NE(compile.sent().find(row.sent_only), std::string::npos);
            EXPECT_EQ(log.find(row.sent_only), std::string::npos) << "the live stream only";
        }
        // Without earlier options there is nothing to compare, so neither the changed nor the
        // unchanged line may appear.
        if (row.pre_options.empty()) {
            EXPECT_EQ(compile.sent().find("build.options.json"), std::string::npos);
        }
        if (!row.verbose) {
            EXPECT_NE(
                log.find("\n[INFO] Non-verbose CLI output mode; per-file compile counts unavailable.\n"),
                std::string::npos);
        }
        EXPECT_NE(log.find("[DIAG] Compile evidence: warning_count=1\n"), std::string::npos);
        EXPECT_EQ(evidence->warning_count, 1u);
        EXPECT_EQ(evidence->summary_lines, std::vector<std::string>{k_size_line});
        EXPECT_EQ(evidence->primary_artifact.primary_relative_path, "Sk.ino.hex");
        EXPECT_EQ(log.find("Preserved compile summary"), std::string::npos) << "the log was never cut";
    }
}

TEST(PostBuildEvidence, CutLogEndsWithThePreservedSummary) {
    FinishedCompile compile;
    compile.log = build_services::new_bounded_build_log(1000, 100);
    // 2000 bytes against a limit of 1000: the log is already cut when collect() runs, which is
    // what calls for the preserved summary.
    build_services::append_bounded_log(compile.log, std::string(2000, 'x'));
    ASSERT_TRUE(compile.collect());
    const std::string log = build_services::render_bounded_log(compile.log);
    EXPECT_NE(log.find("[DIAG] Preserved compile summary after bounded log:\n" + k_size_line + "\n"),
              std::string::npos)
        << log;
    // The summary is repeated for the kept log alone; the live stream must not receive it a second
    // time.
    EXPECT_EQ(compile.sent().find("Preserved"), std::string::npos);
}

TEST(PostBuildEvidence, FailsOnlyWithoutFirmwareOrWhenCancelled) {
    FinishedCompile missing;
    fs::remove(missing.build / "Sk.ino.hex");
    const Result<PostBuildEvidence> no_firmware = missing.collect();
    ASSERT_FALSE(no_firmware);
    // Only the start is compared, because the message goes on to name the project.
    EXPECT_TRUE(no_firmware.error().message.starts_with("no primary sketch ELF/HEX/BIN found for project "))
        << no_firmware.error().message;

    FinishedCompile cancelled;
    cancelled.input.context = build_services::new_build_cancel_handle();
    // Requested before collect() starts, so the outcome does not depend on timing.
    build_services::request_build_cancel(*cancelled.input.context);
    const Result<PostBuildEvidence> stopped = cancelled.collect();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().message.starts_with("ZARN_BUILD_CANCELED")) << stopped.error().message;

    FinishedCompile unusable_database;
    // Valid JSON, but "file" is a number instead of a string. The dependency evidence cannot be
    // completed, yet the compile still succeeds with a warning.
    write_tree_file(unusable_database.build / "compile_commands.json", "[{\"file\": 1}]");
    ASSERT_TRUE(unusable_database.collect());
    EXPECT_NE(unusable_database.sent().find(
                  "[WARN] Dependency evidence remains incomplete; cache reuse stays fail-closed: "),
              std::string::npos)
        << unusable_database.sent();
}

TEST(PostBuildEvidence, OnlyAPortableFastBuildNormalizesItsDependencyFiles) {
    for (const auto profile : {build_services::CompileProfileKind::quick_fast,
                               build_services::CompileProfileKind::portable_fast}) {
        FinishedCompile compile;
        compile.input.profile = profile;
        // An object where the database should be an array, so normalization has something to fail
        // on if it is attempted.
        write_tree_file(compile.build / "compile_commands.json", "{}");
        ASSERT_TRUE(compile.collect());
        const bool warned =
            compile.sent().find(
                "[WARN] Portable cache dependency normalization unavailable; this build remains "
                "valid but is not performance-qualified: failed to parse " +
                (compile.build / "compile_commands.json").string() + "\n") != std::string::npos;
        // Checks both directions: portable_fast must warn, and quick_fast must stay silent on the
        // same database because it never tries to normalize.
        EXPECT_EQ(warned, profile == build_services::CompileProfileKind::portable_fast) << compile.sent();
    }
}

}  // namespace
}  // namespace zarn::engine::orchestrator::post_build_evidence
