// Dependency content evidence over real build folders that our arduino-cli leaves from the packaged
// AVR core: compile_commands.json and the compiler's own ".d" files.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
using engine::pipeline::compute_ccdb_dependency_content;
using engine::pipeline::DependencyContentContract;

const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");

// Each test gets its own sketches, build folders, configuration and build cache under one
// temporary folder; only the packaged AVR core is shared.
class DependencyEvidence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
        write_tree_file(m_config,
                        fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                                    avr_fixture_root().string(), (m_temp / "user").string(),
                                    (m_temp / "cache").string()));
    }

    // Compiles the sketch `name` with `code` into its own build folder.
    fs::path compile(const std::string& name, const std::string& code) {
        // The sketch's main file must bear the name of its folder, so one name serves for both.
        write_tree_file(m_temp / name / (name + ".ino"), code);
        const fs::path build = m_temp / (name + "-build");
        auto command = platform::process::make_command(
            k_cli, {"--config-file", m_config.string(), "compile", "-b", "arduino:avr:uno", "--build-path",
                    build.string(), "--", (m_temp / name).string()});
        const auto output = engine::build_services::run_managed_subprocess(command, nullptr);
        EXPECT_TRUE(output) << output.error().message;
        EXPECT_EQ(output->status, 0) << output->stdout_bytes << output->stderr_bytes;
        return build;
    }

    // The signature under the native contract, or nullopt when the build's evidence does not allow
    // one. The tests use both outcomes.
    std::optional<std::string> native_signature(const fs::path& build) {
        return compute_ccdb_dependency_content(build, avr_fixture_root(), nullptr, DependencyContentContract::native);
    }

    TempDir m_temp;
    fs::path m_config = m_temp / "arduino-cli.yaml";
};

TEST_F(DependencyEvidence, FollowsTheHeadersTheBuildReallyRead) {
    // The header lies outside the sketch folder and is included by its absolute path, so it is
    // reached only through what the compiler recorded about the files it read.
    const fs::path header = m_temp / "shared" / "pins.h";
    write_tree_file(header, "#define LED_PIN 13\n");
    const fs::path build = compile(
        "blink",
        fmt::format("#include \"{}\"\nvoid setup() {{ pinMode(LED_PIN, OUTPUT); }}\nvoid loop() {{}}\n",
                    header.string()));

    const std::optional<std::string> first = native_signature(build);
    ASSERT_TRUE(first) << engine::build_services::validate_relink_dependency_base(build, avr_fixture_root());
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(native_signature(build), first) << "stable across runs";

    // The new text has the same length as the old one, so the signature has to follow the content
    // and not the size.
    write_tree_file(header, "#define LED_PIN 12\n");
    const std::optional<std::string> changed = native_signature(build);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed, first);

    // A recorded header that is gone gives no signature at all, not one over the remaining files.
    fs::remove(header);
    EXPECT_EQ(native_signature(build), std::nullopt);
    EXPECT_EQ(
        engine::build_services::validate_relink_dependency_base(build, avr_fixture_root()).find("pins.h") !=
            std::string::npos,
        true)
        << "the reason names the vanished header";

    // The file is created anew with the old text and the first signature returns, so neither its
    // time stamp nor its identity on disk enters the signature.
    write_tree_file(header, "#define LED_PIN 13\n");
    EXPECT_EQ(native_signature(build), first);
    const std::optional<std::string> build_contract =
        engine::pipeline::build_dependency_content_signature(build, avr_fixture_root(), nullptr);
    ASSERT_TRUE(build_contract);
    // The same folder is signed under both contracts here, so a signature stored under one can't
    // pass for the other.
    EXPECT_NE(build_contract, first) << "the two contracts never share a signature";
    EXPECT_EQ(engine::pipeline::build_dependency_content_signature(build, avr_fixture_root(), nullptr),
              build_contract);
}

// Wire comes with the AVR core but is built as a library, which is the case where the two
// contracts part.
TEST_F(DependencyEvidence, NativeContractRefusesABuildThatUsedALibrary) {
    const fs::path build =
        compile("wire", "#include <Wire.h>\nvoid setup() { Wire.begin(); }\nvoid loop() {}\n");
    EXPECT_EQ(native_signature(build), std::nullopt);
    EXPECT_TRUE(engine::pipeline::build_dependency_content_signature(build, avr_fixture_root(), nullptr))
        << "the build contract covers the library's tree";
    // The validator names no concrete fault here and returns its general text, unlike the vanished
    // header above. The native refusal therefore comes from the use of a library and not from
    // damaged evidence.
    EXPECT_EQ(engine::build_services::validate_relink_dependency_base(build, avr_fixture_root()),
              "dependency evidence failed an unclassified validation")
        << "the evidence itself is complete";
}

}  // namespace
}  // namespace zarn::testing
