#include "engine/pipeline/release_core_seed_step/release_core_seed_step.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::release_core_seed_step {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

class InstalledPlatformRoot : public ::testing::Test {
protected:
    void SetUp() override {
        write_tree_file(m_root / "packages/arduino/hardware/avr/1.8.6/platform.txt", "name=AVR");
        write_tree_file(m_temp / "outside/9.9.9/platform.txt", "name=elsewhere");
        fs::create_directories(m_root / "packages/evil/hardware");
        fs::create_directory_symlink(m_temp / "outside", m_root / "packages/evil/hardware/avr");
        write_tree_file(m_temp / "stray/1.0.0/platform.txt", "name=stray");
        fs::create_directories(m_root / "packages/linked/hardware/avr");
        fs::create_directory_symlink(m_temp / "stray/1.0.0", m_root / "packages/linked/hardware/avr/2.0.0");
    }

    TempDir m_temp;
    fs::path m_root = m_temp / "sysroot";
};

TEST_F(InstalledPlatformRoot, ResolvesOnlyInstalledVersionsInsideTheRoot) {
    const fs::path avr = fs::canonical(m_root / "packages/arduino/hardware/avr/1.8.6");
    struct Case {
        const char* fqbn;
        std::optional<fs::path> expected;
    } const cases[] = {
        {"arduino:avr:uno", avr},
        {"arduino:avr:uno:cpu=atmega328old", avr},
        {"arduino:avr", std::nullopt},
        {"arduino::uno", std::nullopt},
        {"arduino:..:uno", std::nullopt},
        {"..:avr:uno", std::nullopt},
        {"arduino:avr/x:uno", std::nullopt},
        {"arduino:sam:due", std::nullopt},
        {"evil:avr:uno", std::nullopt},
        {"linked:avr:uno", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fqbn);
        // A board text whose tokens would leave the packages folder never becomes a board.
        const auto board = fqbn::BoardTarget::decode(c.fqbn);
        EXPECT_EQ(board ? resolve_installed_platform_root(m_root, *board) : std::nullopt, c.expected);
    }
}

TEST_F(InstalledPlatformRoot, SeedStepHandsRootAndWorkingDirectoryToTheCapture) {
    const fs::path builds = m_temp / "ZARN_Builds";
    const fs::path project = builds / "build/sketch_k_rel/sketch";
    fs::create_directories(project);
    int captures = 0;
    const CaptureReleaseCoreSeed capture =
        [&](const fs::path& platform_root,
            const std::vector<fs::path>& allowed) -> Result<ReleaseCoreSeedSealed> {
        ++captures;
        EXPECT_EQ(platform_root, fs::canonical(m_root / "packages/arduino/hardware/avr/1.8.6"));
        EXPECT_EQ(allowed, std::vector<fs::path>{fs::canonical(builds / "build/sketch_k_rel/cli-cwd-v1")});
        return ReleaseCoreSeedSealed{27, 81920};
    };

    const auto uno = fqbn::BoardTarget::decode("arduino:avr:uno").value();
    // The working directory must already exist.
    const auto missing = release_core_seed_avr_root(m_root, uno, project, builds, capture);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with(
        "Arduino CLI managed working directory is missing, escaped, or uses a reparse point: "));

    fs::create_directories(builds / "build/sketch_k_rel/cli-cwd-v1");
    EXPECT_EQ(release_core_seed_avr_root(m_root, uno, project, builds, capture),
              (ReleaseCoreSeedSealed{27, 81920}));

    const auto unresolved = release_core_seed_avr_root(
        m_root, fqbn::BoardTarget::decode("arduino:sam:due").value(), project, builds, capture);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().message, "ReleaseCoreSeed cannot resolve the installed AVR platform root");
    EXPECT_EQ(captures, 1);
}

TEST(ReleaseCoreSeedCertificate, NamedByKeyAndProfileInTheMetadataFolder) {
    EXPECT_EQ(release_core_seed_certificate_name("/c/ZARN_Builds/metadata", "arduino_avr_uno_ab", "rel"),
              fs::path("/c/ZARN_Builds/metadata/release_core_seed_certificate_arduino_avr_uno_ab_rel.json"));
}

}  // namespace
}  // namespace zarn::engine::pipeline::release_core_seed_step
