/*
 * Exercises the upload check on real folders in a temporary directory: tests write a small build
 * folder, run check_upload_artifacts or record_upload_artifact_manifest on it and compare the
 * refusal text, so a reworded message fails here too. The ESP32 tests start from a complete image
 * set and then spoil part of it, which ties the refusal to that change. In the AVR manifest tests
 * the order of calls matters: a first recording seals the manifest that later ones verify or
 * remove.
 */
#include "app/compile/artifact_check/artifact_check.hpp"

#include <gtest/gtest.h>

#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::compile {
namespace {

namespace stdfs = std::filesystem;
using testing::write_tree_file;

// Folds pass and refusal into one string, so that a table row can hold either outcome. The FQBN
// has to decode, as value() is taken without a check.
std::string error_of(const stdfs::path& build_dir, std::string_view fqbn) {
    const Result<void> checked =
        check_upload_artifacts(build_dir, engine::fqbn::BoardTarget::decode(fqbn).value());
    return checked ? "" : checked.error().message;
}

TEST(ArtifactCheck, PayloadSuffixesByBoardClass) {
    testing::TempDir temp;
    // An upper-case suffix does not count as a payload: firmware.HEX alone leaves the folder
    // refused.
    write_tree_file(temp / "upper/firmware.HEX", "x");
    write_tree_file(temp / "uf2/firmware.uf2", "x");
    write_tree_file(temp / "hex/blink.ino.hex", "x");
    // The folder's only ".hex" lies one level down, so the "deep" row shows that the search does
    // not descend.
    write_tree_file(temp / "deep/sub/blink.ino.hex", "x");
    const std::string upper = (temp / "upper").string();
    const std::string deep = (temp / "deep").string();
    struct Case {
        std::string folder;
        std::string_view fqbn;
        std::string error;
    };
    // The uf2 folder is refused for "arduino:avr:uno" but passes for "Arduino:avr:uno": the
    // capital A misses the case-sensitive AVR prefix, so the rule for other boards applies and
    // ".uf2" is enough.
    const std::vector<Case> cases = {
        {"upper", "arduino:samd:mkr1000", "Upload blocked: no firmware payload artifact found in " + upper},
        {"uf2", "arduino:samd:mkr1000", ""},
        {"uf2", "arduino:avr:uno",
         "Upload blocked: missing *.hex firmware artifact in " + (temp / "uf2").string()},
        {"uf2", "Arduino:avr:uno", ""},
        {"hex", "arduino:avr:uno", ""},
        {"deep", "arduino:avr:uno", "Upload blocked: missing *.hex firmware artifact in " + deep},
        {"gone", "arduino:avr:uno", "Upload blocked: build path missing: " + (temp / "gone").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + std::string(c.fqbn));
        EXPECT_EQ(error_of(temp / c.folder, c.fqbn), c.error);
    }
}

// " 4m " is trimmed to "4m", raised to "4M" and given its B. "4MB" already ends in B and "detect"
// has no trailing M, so neither gains a letter.
TEST(ArtifactCheck, FlashSizeNormalForm) {
    EXPECT_EQ(normalize_flash_size(" 4m "), "4MB");
    EXPECT_EQ(normalize_flash_size("4MB"), "4MB");
    EXPECT_EQ(normalize_flash_size("detect"), "DETECT");
}

// Gives each test a build folder that passes as it stands; a test then rewrites flash_args or
// changes an image and reads the result through error().
class Esp32Build : public ::testing::Test {
protected:
    Esp32Build() {
        // The ELF is written before the application, so the application does not start out older
        // than it, which would be refused as stale.
        for (const char* name :
             {"blink.ino.bootloader.bin", "blink.ino.partitions.bin", "blink.ino.elf", "blink.ino.bin"}) {
            write_tree_file(dir() / name, "image");
        }
        // boot_app0.bin is named here but never written to the folder, and the set still passes:
        // the check does not demand that extra image.
        write_args(
            "--flash-mode dio --flash-size 8MB 0x0 blink.ino.bootloader.bin 0x8000 blink.ino.partitions.bin "
            "0xe000 boot_app0.bin 0x10000 blink.ino.bin");
    }
    stdfs::path dir() const { return m_temp / "blink"; }
    void write_args(std::string_view args) const { write_tree_file(dir() / "flash_args", args); }
    // The default FQBN asks for FlashSize=8M, which normalizes to the 8MB in the constructor's
    // flash_args. A test that is not about the size can pass an FQBN without that option.
    std::string error(std::string_view fqbn = "esp32:esp32:esp32s3:FlashSize=8M") const {
        return error_of(dir(), fqbn);
    }

    testing::TempDir m_temp;
};

TEST_F(Esp32Build, CompleteCurrentImageSetPasses) {
    EXPECT_EQ(error(), "");
    // Same set in other spellings: an underscore option with "=" and quotes, newline, tab and
    // no-break space as separators, a quoted name, folder prefixes with either slash, and an
    // application name in capitals. Names are thus compared without their folder, and the
    // application's without regard to case.
    write_args(
        "--flash_size=\"8MB\"\n0x0\t'blink.ino.bootloader.bin' 0x8000 build/blink.ino.partitions.bin\u00a0"
        "0x10000 C:\\x\\BLINK.INO.BIN");
    EXPECT_EQ(error(), "");
}

// The size is compared only if the FQBN carries FlashSize: 8M becomes 8MB and refuses 4MB, while
// an FQBN with PSRAM alone or no options accepts the same flash_args.
TEST_F(Esp32Build, FlashSizeMustMatchWhenTheFqbnAsksForOne) {
    write_args(
        "--flash-size 4MB 0x0 blink.ino.bootloader.bin 0x8000 blink.ino.partitions.bin 0x10000 "
        "blink.ino.bin");
    EXPECT_EQ(error(), "Upload blocked: flash_args flash size 4MB does not match selected FQBN FlashSize=8M");
    EXPECT_EQ(error("esp32:esp32:esp32s3:PSRAM=opi"), "");
    EXPECT_EQ(error("esp32:esp32:esp32s3"), "");
    // An option at the very end has no value to read. That is a refusal only where a size was
    // asked for, as the second expectation shows.
    write_args(
        "0x0 blink.ino.bootloader.bin 0x8000 blink.ino.partitions.bin 0x10000 blink.ino.bin --flash-size");
    EXPECT_EQ(error(), "Upload blocked: ESP32 flash_args has no resolved --flash-size");
    EXPECT_EQ(error("esp32:esp32:esp32s3"), "");
}

TEST_F(Esp32Build, ImageSetRefusals) {
    const std::string d = dir().string();
    struct Case {
        std::string_view args;
        std::string error;
    };
    // The rows separate near neighbours: three names that agree on old.ino are a stale set, one
    // old.ino name beside a blink.ino bootloader is a mixed set, and a second mention of the
    // application is refused even at another offset. The bootloader in capitals is recognised as
    // one, yet its name is rejected.
    const std::vector<Case> cases = {
        {"0x0 SKETCH.INO.BOOTLOADER.BIN 0x8000 blink.ino.partitions.bin 0x10000 blink.ino.bin",
         "Upload blocked: invalid bootloader artifact name"},
        {"0x0 blink.ino.partitions.bin 0x10000 blink.ino.bin",
         "Upload blocked: flash_args must reference exactly one current bootloader and partition binary"},
        {"0x0 old.ino.bootloader.bin 0x8000 old.ino.partitions.bin 0x10000 old.ino.bin",
         "Upload blocked: flash_args references stale ESP32 artifacts for old.ino (current build is "
         "blink.ino)"},
        {"0x0 blink.ino.bootloader.bin 0x8000 old.ino.partitions.bin 0x10000 blink.ino.bin",
         "Upload blocked: flash_args mixes ESP32 artifact sets (expected blink.ino.partitions.bin, got "
         "old.ino.partitions.bin)"},
        {"0x0 blink.ino.bootloader.bin 0x8000 blink.ino.partitions.bin 0x10000 blink.ino.bin 0x20000 "
         "blink.ino.bin",
         "Upload blocked: flash_args must reference current ESP32 application blink.ino.bin exactly once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        write_args(c.args);
        // This FQBN has no FlashSize, so the rows can leave out --flash-size and still reach the
        // image set checks.
        EXPECT_EQ(error("esp32:esp32:esp32"), c.error);
    }
    stdfs::remove(dir() / "flash_args");
    EXPECT_EQ(error(), "Upload blocked: missing required ESP32 artifact 'flash_args' in " + d);
    // The default FQBN asks for a size that an empty file cannot give, yet the refusal is about
    // the file: it is examined before its options.
    write_args("");
    EXPECT_EQ(error(),
              "Upload blocked: ESP32 flash_args is empty or not a regular file: " + d + "/flash_args");
}

TEST_F(Esp32Build, ImageFilesMustBeRealNonEmptyAndCurrent) {
    const std::string d = dir().string();
    stdfs::remove(dir() / "blink.ino.partitions.bin");
    EXPECT_EQ(error(), "Upload blocked: ESP32 partition table referenced by flash_args is missing: " + d +
                           "/blink.ino.partitions.bin");
    // The link points at a non-empty regular file, so a check that followed it would pass.
    stdfs::create_symlink(dir() / "blink.ino.elf", dir() / "blink.ino.partitions.bin");
    EXPECT_EQ(error(), "Upload blocked: ESP32 partition table is not a regular file: " + d +
                           "/blink.ino.partitions.bin");
    // The link has to go first, so that the empty file stands under this name itself and the ELF
    // keeps its content.
    stdfs::remove(dir() / "blink.ino.partitions.bin");
    write_tree_file(dir() / "blink.ino.partitions.bin", "");
    EXPECT_EQ(error(), "Upload blocked: ESP32 partition table is empty: " + d + "/blink.ino.partitions.bin");
    write_tree_file(dir() / "blink.ino.partitions.bin", "p");

    // Equal times are the boundary and pass; only an application older than the ELF, here by one
    // second, is stale.
    const auto elf_time = stdfs::last_write_time(dir() / "blink.ino.elf");
    stdfs::last_write_time(dir() / "blink.ino.bin", elf_time);
    EXPECT_EQ(error(), "");
    stdfs::last_write_time(dir() / "blink.ino.bin", elf_time - std::chrono::seconds(1));
    EXPECT_EQ(
        error(),
        "Upload blocked: stale ESP32 application blink.ino.bin is older than current ELF blink.ino.elf");
}

// In a folder called "build" the expected names come from its parent: blink/build looks for
// blink.ino files, not build.ino ones.
TEST(ArtifactCheck, LegacyBuildFolderTakesItsParentsName) {
    testing::TempDir temp;
    const stdfs::path build = temp / "blink/build";
    for (const char* name :
         {"blink.ino.bootloader.bin", "blink.ino.partitions.bin", "blink.ino.elf", "blink.ino.bin"}) {
        write_tree_file(build / name, "image");
    }
    write_tree_file(build / "flash_args",
                    "0x0 blink.ino.bootloader.bin 0x8000 blink.ino.partitions.bin 0x1 blink.ino.bin");
    EXPECT_EQ(error_of(build, "esp32:esp32:esp32"), "");
    // With a trailing slash the path's last component is empty, so taking the name straight from
    // filename() would find neither "build" nor "blink".
    EXPECT_EQ(error_of(build.string() + "/", "esp32:esp32:esp32"), "");
}

class ManifestRecording : public ::testing::Test {
protected:
    ManifestRecording() {
        write_tree_file(m_build / "build.options.json", R"({"fqbn":"arduino:avr:uno"})");
        write_tree_file(m_build / "Blink.ino.hex", ":00000001FF\n");
    }
    std::string record(std::string_view fqbn, std::string_view compile_log) const {
        const auto recorded = record_upload_artifact_manifest(m_build, engine::fqbn::BoardTarget::decode(fqbn).value(), "sig",
                                                        compile_log);
        return recorded ? recorded->value_or("<none>") : "error: " + recorded.error().message;
    }

    testing::TempDir m_temp;
    // Built from m_temp, as m_manifest is from this path: members are initialised in the order of
    // declaration, so these three must keep theirs.
    stdfs::path m_build = m_temp / "Blink";
    stdfs::path m_manifest = m_build / ".zarn-upload-artifacts.json";
};

// The compile log alone switches between sealing and verifying here; folder, board and signature
// stay the same for the first two recordings.
TEST_F(ManifestRecording, FreshBuildIsSealedAndAnExactMatchReuseOnlyVerified) {
    EXPECT_EQ(record("arduino:avr:uno", "Compiling sketch...\n"), "sealed upload-ready artifacts");
    EXPECT_TRUE(observation::verify_upload_artifact_manifest(
        m_build, engine::fqbn::BoardTarget::decode("arduino:avr:uno").value(), "sig"));
    EXPECT_EQ(record("arduino:avr:uno", "[INFO] Cached build (Exact Match)\n"),
              "validated existing exact-match manifest");

    const std::string sealed = testing::read_file(m_manifest);
    // One digit changes and the length stays the same, so a comparison of sizes would miss it and
    // the hash has to catch it.
    write_tree_file(m_build / "Blink.ino.hex", ":00000001FE\n");
    EXPECT_TRUE(record("arduino:avr:uno", "[INFO] Cached build (Exact Match)\n")
                    .starts_with("error: Upload blocked: artifact SHA-256 mismatch for Blink.ino.hex"));
    // A failed reuse leaves the manifest as it was. Sealing again at this point would make the
    // altered file count as the recorded one.
    EXPECT_EQ(testing::read_file(m_manifest), sealed);
}

TEST_F(ManifestRecording, BuildThatFailsTheCheckLosesItsStaleManifest) {
    // Stops the test if no manifest was sealed, since its absence at the end would then prove
    // nothing. An empty log counts as a fresh build.
    ASSERT_EQ(record("arduino:avr:uno", ""), "sealed upload-ready artifacts");
    stdfs::remove(m_build / "Blink.ino.hex");
    EXPECT_EQ(record("arduino:avr:uno", ""),
              "error: build is not upload-ready: Upload blocked: missing *.hex firmware artifact in " +
                  m_build.string());
    EXPECT_FALSE(stdfs::exists(m_manifest));
}

TEST_F(ManifestRecording, BoardsWithoutAManifestAreLeftAlone) {
    stdfs::remove(m_build / "Blink.ino.hex");
    EXPECT_EQ(record("arduino:samd:mkr1000", ""), "<none>");
    EXPECT_EQ(record("arduino:samd:mkr1000", "[INFO] Cached build (Exact Match)\n"), "<none>");
    EXPECT_FALSE(stdfs::exists(m_manifest));
}

}  // namespace
}  // namespace zarn::app::compile
