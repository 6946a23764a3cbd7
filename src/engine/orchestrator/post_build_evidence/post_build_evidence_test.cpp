#include "engine/orchestrator/post_build_evidence/post_build_evidence.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "engine/orchestrator/post_build_evidence/dependency_probe.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator::post_build_evidence {
namespace {

namespace fs = std::filesystem;
using build_services::BoundedBuildLog;
using testing::TempDir;
using testing::write_tree_file;

const std::string k_size_line =
    "Sketch uses 924 bytes (2%) of program storage space. Maximum is 32256 bytes.";

// A build folder the Arduino CLI has just finished: its options, its firmware and the digest of its
// output.
struct FinishedCompile {
    TempDir temp;
    fs::path build = fs::canonical(temp.path()) / "build";
    build_services::CliOutputAnalyser output;
    PostBuildInput input;
    BoundedBuildLog log = build_services::new_bounded_build_log(1 << 20, 1 << 16);
    std::vector<std::string> lines;

    FinishedCompile() {
        write_tree_file(build / "build.options.json", "{\n  \"fqbn\": \"arduino:avr:uno\"\n}");
        write_tree_file(build / "Sk.ino.hex", ":00000001FF\n");
        write_tree_file(build / "compile_commands.json", "[]");
        build_services::parse_cli_output_lines(output, "main.cpp:1: warning: unused\n" + k_size_line + "\n");
        input.output = &output;
        input.build_folder = build;
        input.sketch_name = "Sk";
    }

    Result<PostBuildEvidence> collect() {
        return collect_post_build_evidence(input, log,
                                           [&](std::string_view line) { lines.emplace_back(line); });
    }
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
    const std::string after = "{\n  \"fqbn\": \"arduino:avr:uno\"\n}";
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
        compile.input.pre_build_options = row.pre_options;
        compile.input.verbose = row.verbose;
        compile.input.gcc_compile_count = row.compiles;
        const Result<PostBuildEvidence> evidence = compile.collect();
        ASSERT_TRUE(evidence) << evidence.error().message;
        const std::string log = build_services::render_bounded_log(compile.log);
        EXPECT_NE(compile.sent().find(row.sent_and_logged), std::string::npos) << compile.sent();
        EXPECT_NE(log.find(row.sent_and_logged), std::string::npos) << log;
        if (!row.sent_only.empty()) {
            EXPECT_NE(compile.sent().find(row.sent_only), std::string::npos);
            EXPECT_EQ(log.find(row.sent_only), std::string::npos) << "the live stream only";
        }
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
    build_services::append_bounded_log(compile.log, std::string(2000, 'x'));
    ASSERT_TRUE(compile.collect());
    const std::string log = build_services::render_bounded_log(compile.log);
    EXPECT_NE(log.find("[DIAG] Preserved compile summary after bounded log:\n" + k_size_line + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(compile.sent().find("Preserved"), std::string::npos);
}

TEST(PostBuildEvidence, FailsOnlyWithoutFirmwareOrWhenCancelled) {
    FinishedCompile missing;
    fs::remove(missing.build / "Sk.ino.hex");
    const Result<PostBuildEvidence> no_firmware = missing.collect();
    ASSERT_FALSE(no_firmware);
    EXPECT_TRUE(no_firmware.error().message.starts_with("no primary sketch ELF/HEX/BIN found for project "))
        << no_firmware.error().message;

    FinishedCompile cancelled;
    cancelled.input.context = build_services::new_build_cancel_handle();
    build_services::request_build_cancel(*cancelled.input.context);
    const Result<PostBuildEvidence> stopped = cancelled.collect();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().message.starts_with("ZARN_BUILD_CANCELED")) << stopped.error().message;

    FinishedCompile unusable_database;
    write_tree_file(unusable_database.build / "compile_commands.json", "[{\"file\": 1}]");
    ASSERT_TRUE(unusable_database.collect());
    EXPECT_NE(unusable_database.sent().find(
                  "[WARN] Dependency evidence remains incomplete; cache reuse stays fail-closed: "),
              std::string::npos)
        << unusable_database.sent();
}

TEST(DependencyProbe, RealCompilerMaterialisesOnlyTheMissingRules) {
    ZARN_REQUIRE_TOOL("avr-g++");
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    const fs::path build = base / "build";
    write_tree_file(base / "src" / "a.h", "#define A 1\n");
    write_tree_file(base / "src" / "a.cpp", "#include \"a.h\"\nint a() { return A; }\n");
    write_tree_file(base / "src" / "b.cpp", "int b() { return 2; }\n");
    write_tree_file(base / "src" / "c.cpp", "#include \"a.h\"\nint c() { return A; }\n");
    const auto row = [&](std::string_view name) {
        // c's object was never written: its Core came from the Arduino CLI's cache.
        const fs::path object = build / (name == "c" ? "core" : "") / fmt::format("{}.cpp.o", name);
        if (name != "c") {
            write_tree_file(object, "object");
        }
        return fmt::format(
            R"({{"directory":"{}","arguments":["avr-g++","-c","-Os","-mmcu=atmega328p","{}.cpp",)"
            R"("-o","{}"],"file":"{}.cpp"}})",
            (base / "src").string(), name, object.string(), name);
    };
    write_tree_file(build / "compile_commands.json", "[" + row("a") + "," + row("b") + "," + row("c") + "]");
    write_tree_file(build / "b.cpp.d", build.string() + "/b.cpp.o: b.cpp\n");

    const Result<std::uint64_t> created = run_dependency_probe(build, nullptr);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(*created, 2u);
    EXPECT_TRUE(
        testing::read_file(build / "core" / "c.cpp.d").starts_with((build / "core" / "c.cpp.o").string()));
    const std::string rule = testing::read_file(build / "a.cpp.d");
    EXPECT_TRUE(rule.starts_with((build / "a.cpp.o").string() + ": a.cpp")) << rule;
    EXPECT_NE(rule.find("a.h"), std::string::npos) << rule;
    EXPECT_EQ(testing::read_file(build / "a.cpp.o"), "object") << "a probe compiles nothing";
    EXPECT_EQ(*run_dependency_probe(build, nullptr), 0u) << "nothing left to materialise";

    write_tree_file(base / "outside.cpp.o", "object");
    write_tree_file(
        build / "compile_commands.json",
        fmt::format(R"([{{"directory":"{}","arguments":["avr-g++","-c","a.cpp","-o","{}"],"file":"a.cpp"}}])",
                    (base / "src").string(), (base / "outside.cpp.o").string()));
    const Result<std::uint64_t> escaped = run_dependency_probe(build, nullptr);
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().message,
              "dependency probe object escapes the target build path: " + (base / "outside.cpp.o").string());
}

}  // namespace
}  // namespace zarn::engine::orchestrator::post_build_evidence
