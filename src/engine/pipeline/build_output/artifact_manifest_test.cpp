#include "engine/pipeline/build_output/artifact_manifest.hpp"

#include <sys/stat.h>
#include <functional>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using documents::BuildArtifactIdentity;
using testing::TempDir;
using testing::write_tree_file;

TEST(ArtifactManifest, ImagesAtTheTopWithTheSketchImageAsPrimary) {
    TempDir build;
    write_tree_file(build / "Blink.ino.hex", ":00000001FF\n");
    write_tree_file(build / "Blink.ino.elf", "ELF");
    write_tree_file(build / "Blink.ino.with_bootloader.BIN", "boot");
    write_tree_file(build / "Blink.ino.eep", "");
    write_tree_file(build / "sketch" / "Blink.ino.bin", "nested");
    fs::create_symlink(build / "Blink.ino.elf", build / "link.elf");

    const auto manifest = find_primary_sketch_artifact(build.path(), "Blink");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->schema_version, 1u);
    EXPECT_EQ(manifest->primary_relative_path, "Blink.ino.elf");
    EXPECT_EQ(manifest->artifacts, (std::vector<BuildArtifactIdentity>{
                                       {"Blink.ino.elf", 3, hash::sha256_hex("ELF")},
                                       {"Blink.ino.hex", 12, hash::sha256_hex(":00000001FF\n")},
                                       {"Blink.ino.with_bootloader.BIN", 4, hash::sha256_hex("boot")}}));
    EXPECT_TRUE(artifact_manifest_still_matches(build.path(), "Blink", *manifest));

    struct Change {
        std::string name;
        std::function<void(const fs::path&)> apply;
    };
    for (const Change& change : std::vector<Change>{
             {"one byte",
              [](const fs::path& folder) { write_tree_file(folder / "Blink.ino.hex", ":00000001FE\n"); }},
             {"one size", [](const fs::path& folder) { write_tree_file(folder / "Blink.ino.elf", "ELF+"); }},
             {"one more image",
              [](const fs::path& folder) { write_tree_file(folder / "extra.bin", "x"); }}}) {
        SCOPED_TRACE(change.name);
        TempDir copy;
        fs::copy(build.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ASSERT_TRUE(artifact_manifest_still_matches(copy.path(), "Blink", *manifest));
        change.apply(copy.path());
        EXPECT_FALSE(artifact_manifest_still_matches(copy.path(), "Blink", *manifest));
    }
    BuildArtifactManifest foreign_primary = *manifest;
    foreign_primary.primary_relative_path = "Blink.ino.with_bootloader.BIN";
    EXPECT_FALSE(artifact_manifest_still_matches(build.path(), "Blink", foreign_primary));
    EXPECT_FALSE(artifact_manifest_still_matches(build.path(), "Blink", {}));
}

TEST(ArtifactManifest, RefusesWhatCannotAuthenticateABuild) {
    TempDir temp;
    const auto message = [](const fs::path& folder, std::string_view project) {
        const auto manifest = find_primary_sketch_artifact(folder, project);
        return manifest ? std::string("ok") : manifest.error().message;
    };
    EXPECT_EQ(message(temp / "missing", "Blink"),
              "build artifact directory is missing: " + (temp / "missing").string());

    write_tree_file(temp / "case" / "blink.ino.hex", "x");
    EXPECT_EQ(message(temp / "case", "Blink"),
              "no primary sketch ELF/HEX/BIN found for project Blink (auxiliary images cannot authenticate a "
              "build)");

    write_tree_file(temp / "empty" / "Blink.ino.hex", "x");
    write_tree_file(temp / "empty" / "Blink.ino.bin", "");
    EXPECT_EQ(message(temp / "empty", "Blink"),
              "build artifact is empty: " + (temp / "empty" / "Blink.ino.bin").string());

    write_tree_file(temp / "names" / "Blink.ino.hex", "x");
    write_tree_file(temp / "names" / "bad\xff.txt", "x");
    EXPECT_EQ(message(temp / "names", "Blink"), "build artifact name is not valid UTF-8");

    write_tree_file(temp / "fifo" / "Blink.ino.hex", "x");
    ASSERT_EQ(::mkfifo((temp / "fifo" / "Blink.ino.elf").c_str(), 0600), 0);
    const auto fifo = find_primary_sketch_artifact(temp / "fifo", "Blink");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message,
              "failed to hash build artifact " + (temp / "fifo" / "Blink.ino.elf").string());
    EXPECT_FALSE(fifo.error().causes.empty());
}

}  // namespace
}  // namespace zarn::engine::pipeline
