/*
 * Runs the artifact checks against real files in a temporary build folder. The fixture lays down
 * old images and then an ELF for the project "P.ino"; a test first asks for a set, which deletes
 * images as a side effect, then writes new ones and asks for the verdict. Failures are compared by
 * their full message text, so the wording and the path at its end are part of what is held fixed.
 */
#include "engine/native_relink/esp32/artifact_set.hpp"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view k_flash_args =
    "--flash_mode dio --flash_freq 80m\n0x1000 P.ino.bootloader.bin\n0x8000 P.ino.partitions.bin\n"
    "0xe000 /tools/partitions/boot_app0.bin\n0x10000 P.ino.bin\n";

class Esp32ArtifactSet : public ::testing::Test {
protected:
    void SetUp() override {
        m_build = fs::canonical(m_dir.path());
        for (const std::string name :
             {"P.ino.bootloader.bin", "P.ino.partitions.bin", "P.ino.bin", "flash_args"}) {
            write_file(m_build / name, "old");
        }
        // The ELF is written after the old images, and the tests write their new images later
        // still, so those are not older than the ELF.
        write_file(m_build / "P.ino.elf", "elf");
    }

    // The build's set once the images the recipes write again are gone.
    Esp32NativeArtifactSet set(PartitionImages images) {
        auto made = esp32_source_elf_artifacts(m_build, "P.ino", images);
        EXPECT_TRUE(made) << made.error().message;
        return *made;
    }

    // Each image gets some bytes because an empty one is refused. Existing files are overwritten,
    // so a loop can call this again without cleaning up.
    void write_images(std::string_view flash_args) {
        for (const std::string name : {"P.ino.bootloader.bin", "P.ino.partitions.bin", "P.ino.bin"}) {
            write_file(m_build / name, "img");
        }
        write_file(m_build / "flash_args", flash_args);
    }

    TempDir m_dir;
    fs::path m_build;
};

// The call with keep has to come first: regenerate also removes the bootloader image, and its
// survival could not be seen afterwards. Both sets are taken before the new images are written,
// since taking a set deletes the application image and flash_args.
TEST_F(Esp32ArtifactSet, RemovesWhatTheRecipesRewriteAndChecksWhatTheyWrote) {
    const Esp32NativeArtifactSet kept = set(PartitionImages::keep);
    EXPECT_TRUE(fs::exists(m_build / "P.ino.bootloader.bin"));
    EXPECT_FALSE(fs::exists(m_build / "P.ino.bin"));
    EXPECT_FALSE(fs::exists(m_build / "flash_args"));
    const Esp32NativeArtifactSet fresh = set(PartitionImages::regenerate);
    EXPECT_FALSE(fs::exists(m_build / "P.ino.bootloader.bin"));
    EXPECT_EQ(fresh.application_image, m_build / "P.ino.bin");

    write_images(k_flash_args);
    EXPECT_TRUE(esp32_flash_args_artifacts(fresh, PartitionImages::regenerate));

    // A bootloader image older than the ELF passes only when the old images are kept.
    fs::last_write_time(m_build / "P.ino.bootloader.bin",
                        fs::last_write_time(m_build / "P.ino.elf") - std::chrono::hours(1));
    EXPECT_TRUE(esp32_flash_args_artifacts(kept, PartitionImages::keep));
    EXPECT_EQ(esp32_flash_args_artifacts(fresh, PartitionImages::regenerate).error().message,
              "ESP32 bootloader artifact predates the current Fast Relink ELF: " +
                  (m_build / "P.ino.bootloader.bin").string());
}

TEST_F(Esp32ArtifactSet, EachFaultOfTheImagesOrFlashArgsHasItsMessage) {
    const Esp32NativeArtifactSet fresh = set(PartitionImages::regenerate);
    // Each row changes one thing in an otherwise passing build, and an empty message means the
    // build must pass. In the "boot_app0 twice" row the base text names the file with a folder and
    // the added text names it without one; together they count as two.
    const struct {
        std::string name;
        std::string flash_args;
        std::string application;
        std::string message;
    } cases[] = {
        {"empty application image", std::string(k_flash_args), "",
         "ESP32 application artifact is empty: " + (m_build / "P.ino.bin").string()},
        {"boot_app0 twice", std::string(k_flash_args) + "0xf000 boot_app0.bin\n", "img",
         "ESP32 flash_args must reference boot_app0.bin exactly once"},
        {"no application image",
         "0x1000 P.ino.bootloader.bin 0x8000 P.ino.partitions.bin 0xe000 boot_app0.bin", "img",
         "ESP32 flash_args must reference the current P.ino.bin exactly once"},
        {"extras, upper-case suffix among them",
         std::string(k_flash_args) + "0x0 'P.ino.merged.bin' 0x1 \"X.BIN\"\n", "img",
         "ESP32 flash_args contains unsupported extra binary artifacts: P.ino.merged.bin, X.BIN"},
        {"quoted and Windows-form paths",
         "0x1000 \"C:\\b\\P.ino.bootloader.bin\" 0x8000 'P.ino.partitions.bin'\xE3\x80\x80"
         "0xe000 boot_app0.bin 0x10000 ./P.ino.bin",
         "img", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_images(c.flash_args);
        // Written after write_images so that a row can replace the application image alone; ""
        // leaves a file of zero bytes.
        write_file(m_build / "P.ino.bin", c.application);
        const Result<void> verdict = esp32_flash_args_artifacts(fresh, PartitionImages::regenerate);
        EXPECT_EQ(verdict ? std::string() : verdict.error().message, c.message);
    }
    // The file has to go first because a folder cannot be created over it. The path then exists
    // but is no ordinary file, which must give its own message.
    fs::remove(m_build / "P.ino.elf");
    fs::create_directory(m_build / "P.ino.elf");
    EXPECT_EQ(esp32_source_elf_artifacts(m_build, "P.ino", PartitionImages::keep).error().message,
              "ESP32 source ELF is not a regular file: " + (m_build / "P.ino.elf").string());
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
