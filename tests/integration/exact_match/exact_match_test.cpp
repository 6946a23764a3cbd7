// A real Uno build through our arduino-cli with one extra library, committed the way a successful
// compile commits it, and the next requests decided against it.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/orchestrator/exact_match/exact_match.hpp"
#include "engine/orchestrator/post_build_evidence/post_build_evidence.hpp"
#include "engine/pipeline/build_output/sketch_text.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/library_trees/library_tree_signature.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator::exact_match {
namespace {

namespace fs = std::filesystem;
using zarn::testing::avr_fixture_root;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");
constexpr std::string_view k_fqbn = "arduino:avr:uno";
// The include makes the build need Blinker. The delay value 250 is the only "250" in the text, and
// the test later finds and replaces it by that spelling, so keep it unique when changing this
// sketch.
const std::string k_code =
    "#include <Blinker.h>\nvoid setup() { blinker_begin(13); }\nvoid loop() { blinker_toggle(13); "
    "delay(250); }\n";

// SetUp lays out a root, a library and a sketch in a temporary folder. compile_and_commit() then
// builds them and writes the documents, and decide() reads those documents back for one request.
// decide() depends on the files compile_and_commit() leaves on disk, so the build has to come
// first.
class ExactMatchOnARealBuild : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
        write_tree_file(m_temp / "arduino-cli.yaml",
                        fmt::format("directories:\n  data: {}\n  user: {}\n", avr_fixture_root().string(),
                                    (m_temp / "user").string()));
        // Plain text that is not run here: the build runs k_cli. This file stands at
        // bin/arduino-cli under the root that the lease and each request name.
        write_tree_file(m_root / "bin" / "arduino-cli", "managed");
        write_tree_file(m_library / "library.properties", "name=Blinker\nversion=1.0.0\narchitectures=*\n");
        write_tree_file(m_library / "src" / "Blinker.h",
                        "void blinker_begin(int pin);\nvoid blinker_toggle(int pin);\n");
        write_tree_file(m_library / "src" / "Blinker.cpp",
                        "#include <Arduino.h>\n#include \"Blinker.h\"\n"
                        "void blinker_begin(int pin) { pinMode(pin, OUTPUT); }\n"
                        "void blinker_toggle(int pin) { digitalWrite(pin, !digitalRead(pin)); }\n");
        write_tree_file(m_sketch / "blink.ino", k_code);
        // fs::canonical throws for a path that does not exist, so this has to come after the write
        // under m_root that creates the folder.
        m_lease.sysroot = fs::canonical(m_root);
        m_lease.fqbn = k_fqbn;
        m_lease.toolchain_identity = "toolchain";
        m_lease.package_generation = toolchain_identity::managed_package_generation();
        m_lease.managed_cli_at_start = true;
    }

    // Compiles, then commits the build as a successful compile does: evidence, Core identity, backup
    // and, last, the metadata document.
    void compile_and_commit() {
        // --verbose agrees with input.verbose below, and --no-color keeps escape sequences out of
        // the text that is parsed. --library hands over the one library folder directly, so
        // nothing has to be installed in the user folder.
        auto command = platform::process::make_command(
            k_cli.string(), {"--config-file", (m_temp / "arduino-cli.yaml").string(), "compile", "--verbose",
                             "-b", std::string(k_fqbn), "--library", m_library.string(), "--build-path",
                             m_build.string(), "--no-color", m_sketch.string()});
        const auto output = build_services::run_managed_subprocess(command, nullptr);
        ASSERT_TRUE(output) << output.error().message;
        ASSERT_EQ(output->status, 0) << output->stdout_bytes << output->stderr_bytes;

        // Standard output and standard error are joined, in that order, and parsed as one text.
        // The evidence input keeps only a pointer to the analyser, which therefore has to live
        // until collection is done.
        build_services::CliOutputAnalyser analyser;
        build_services::parse_cli_output_lines(analyser, output->stdout_bytes + output->stderr_bytes);
        post_build_evidence::PostBuildInput input;
        input.verbose = true;
        input.output = &analyser;
        input.build_folder = m_build;
        input.sketch_name = "blink";
        auto log = build_services::new_bounded_build_log(1 << 20, 1 << 16);
        std::string sent;
        // The lines sent during collection are gathered only to explain a failure: the assertion
        // on the dependency signature below prints them.
        const auto evidence = post_build_evidence::collect_post_build_evidence(
            input, log, [&](std::string_view line) { sent += line; });
        ASSERT_TRUE(evidence) << evidence.error().message;
        ASSERT_FALSE(evidence->summary_lines.empty());
        // Writes the same object that decide() later passes as the expected Core, so the Core
        // identity on disk and the expected one agree by construction and cannot cause a miss.
        ASSERT_TRUE(pipeline::core_cache::write_core_cache_identity(m_build, m_expected_core));

        build_metadata::BuildMeta meta;
        meta.schema_version = 3;
        meta.fqbn = k_fqbn;
        meta.success = true;
        // decide() sends the same literal. If one of the two changes alone, the request no longer
        // matches the committed build.
        meta.build_signature = "signature";
        meta.summary_lines = evidence->summary_lines;
        meta.warning_count = evidence->warning_count;
        // Taken while the library still has the content that was just compiled. The test edits
        // Blinker.h afterwards, so a signature taken then differs from this one.
        meta.library_tree_signature = pipeline::library_trees::extra_library_tree_signature({m_library});
        // nullopt means no signature is at hand, so it is computed from the finished build folder.
        // The result is optional, and the assertion below stops the commit when there is none,
        // printing what the dependency validation says.
        meta.dependency_content_signature = build_metadata::dependency_signature_or_compute(
            std::nullopt, build_metadata::SignatureTrust::trusted, m_build, m_root, nullptr);
        ASSERT_TRUE(meta.dependency_content_signature)
            << "a real build proves what it read: "
            << build_services::validate_relink_dependency_base(m_build, m_root) << "\n"
            << sent;
        meta.artifact_manifest = evidence->primary_artifact;
        // The backup is the sketch with normalized line endings, the text that later requests are
        // compared with.
        write_tree_file(m_backup, pipeline::normalize_line_endings(k_code));
        write_tree_file(m_meta, build_metadata::serialize_build_meta(meta));
    }

    // Decides one request for the given sketch text. The documents are read from disk on each
    // call, so a file changed between two calls counts in the second. The input holds views of and
    // pointers to the locals here, which stay alive until the decision is made.
    ExactMatchDecision decide(std::string_view code) {
        const std::string canonical = pipeline::semantic_source_form(code);
        const build_services::PreprocessorDependencyScan probe =
            build_services::preprocessor_dependency_probe(code);
        const std::vector<fs::path> libraries{m_library};
        ExactMatchInput input;
        input.board = *engine::fqbn::BoardTarget::decode(k_fqbn);
        input.build_signature = "signature";
        input.libraries = libraries;
        input.code = code;
        input.canonical_code = canonical;
        input.probe = &probe;
        input.build_folder = m_build;
        input.meta_file = m_meta;
        input.sketch_name = "blink";
        input.toolchain_root = m_root;
        input.expected_core = &m_expected_core;
        input.lease = &m_lease;
        input.managed_cli_available = true;
        Result<ExactMatchDecision> decision =
            decide_exact_match(input, build_metadata::read_build_documents(m_meta, m_backup));
        // ASSERT macros work only in functions returning void, so a failure is recorded with
        // EXPECT and an empty decision is returned. The caller's own checks then fail without
        // reading a missing value.
        EXPECT_TRUE(decision) << decision.error().message;
        return decision.value_or(ExactMatchDecision{});
    }

    // Members are initialized in order of declaration and the paths below are built from this one,
    // so it has to stay first.
    TempDir m_temp;
    fs::path m_root = m_temp / "root";
    fs::path m_library = m_temp / "libs" / "Blinker";
    fs::path m_sketch = m_temp / "ZARN_Builds" / "blink";
    fs::path m_build = m_temp / "ZARN_Builds" / "build" / "blink";
    fs::path m_meta = m_temp / "ZARN_Builds" / "metadata" / "meta.json";
    fs::path m_backup = m_temp / "ZARN_Builds" / "metadata" / "backup.ino";
    documents::CoreCacheIdentity m_expected_core{7, std::string(k_fqbn), "rel", "core-signature", true, {}};
    toolchain_identity::ToolchainIdentityLease m_lease;
};

TEST_F(ExactMatchOnARealBuild, UnchangedHitsAndEachChangeMissesWithItsReason) {
    compile_and_commit();
    const ExactMatchDecision unchanged = decide(k_code);
    // Fatal on a miss, because the following lines dereference hit. The decision's own lines are
    // printed as the explanation.
    ASSERT_TRUE(unchanged.hit) << fmt::format("{}", fmt::join(unchanged.lines, ""));
    EXPECT_EQ(unchanged.hit->build_path, m_build);
    const std::string& log = unchanged.hit->log;
    EXPECT_TRUE(log.starts_with("Cached build (Exact Match)\n[INFO] Reusing cached memory/size summary:\n"))
        << log;
    EXPECT_NE(log.find("\nSketch uses "), std::string::npos) << log;

    // Only the delay argument changes, from 250 to 500. The includes stay the same, which is why
    // the facts must call it a code-only change.
    std::string one_line = k_code;
    one_line.replace(one_line.find("250"), 3, "500");
    const ExactMatchDecision edited = decide(one_line);
    EXPECT_FALSE(edited.hit);
    // Compares the whole list, so a second reason beside the expected one fails the test as well.
    EXPECT_EQ(edited.miss_reasons, std::vector<std::string_view>{"code_changed"});
    EXPECT_TRUE(edited.facts.code_only_change);

    // Adds a third declaration that the sketch never calls. The request after it goes back to
    // k_code, so code_changed cannot appear and the changed library is the only reason left.
    write_tree_file(
        m_library / "src" / "Blinker.h",
        "void blinker_begin(int pin);\nvoid blinker_toggle(int pin);\nvoid blinker_off(int pin);\n");
    const ExactMatchDecision header = decide(k_code);
    EXPECT_FALSE(header.hit);
    EXPECT_EQ(header.miss_reasons, std::vector<std::string_view>{"library_sources_changed"});
}

}  // namespace
}  // namespace zarn::engine::orchestrator::exact_match
