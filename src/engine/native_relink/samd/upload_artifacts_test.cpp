/*
 * Checks the SAMD naming rule by itself, then removal and recheck together on real temporary
 * folders. The recheck is used before and after a sweep, so the tests cover both its refusal and
 * its success.
 */
#include "engine/native_relink/samd/upload_artifacts.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::samd {
namespace {

namespace fs = std::filesystem;
using Kind = SamdNativeRelinkErrorKind;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// The false cases lie close to the rule: plain .bin and .hex outputs without the bootloader
// suffix, a longer name ending in the manifest's name, and a .uf2 that is not at the end.
TEST(SamdUploadArtifacts, NamesOnlyWhatAnUploadWrites) {
    const std::pair<std::string_view, bool> cases[] = {
        {"Blink.ino.WITH_BootLoader.Hex", true},
        {"Blink.ino.with_bootloader.bin", true},
        {"Blink.ino.uf2", true},
        {"Upload-Manifest.json", true},
        {".zarn-upload-artifacts.json", true},
        {"Blink.ino.bin", false},
        {"Blink.ino.hex", false},
        {"old-upload-manifest.json", false},
        {"Blink.ino.uf2.map", false},
    };
    for (const auto& [name, upload_only] : cases) {
        EXPECT_EQ(is_upload_only_artifact(name), upload_only) << name;
    }
}

TEST(SamdUploadArtifacts, RemovesStaleUploadFilesAtTheTopOfTheBuildOnly) {
    TempDir build;
    for (const char* name :
         {"upload-manifest.json", "Blink.ino.uf2", "Blink.ino.bin", "core/Blink.ino.uf2"}) {
        write_tree_file(build / name, "x");
    }
    // The recheck has to fail while the files are there; otherwise its success after the removal
    // would prove nothing.
    EXPECT_FALSE(check_no_upload_only_artifacts(build.path()).has_value());

    ASSERT_TRUE(remove_stale_upload_artifacts(build.path()).has_value());
    EXPECT_FALSE(fs::exists(build / "upload-manifest.json"));
    EXPECT_FALSE(fs::exists(build / "Blink.ino.uf2"));
    EXPECT_TRUE(fs::exists(build / "Blink.ino.bin"));
    // The same file name one folder down stays, and the recheck that follows still succeeds,
    // because both look at direct entries alone.
    EXPECT_TRUE(fs::exists(build / "core/Blink.ino.uf2"));
    EXPECT_TRUE(check_no_upload_only_artifacts(build.path()).has_value());
}

TEST(SamdUploadArtifacts, RefusesAnUploadNameThatIsNoOrdinaryFileAndReportsASurvivor) {
    TempDir build;
    write_tree_file(build / "elsewhere.hex", "x");
    // Two kinds of entry bear a matching name: a folder, and a link to an ordinary file. The link
    // shows that the entry itself is judged and not its target.
    for (const auto& [name, make] : std::initializer_list<std::pair<const char*, void (*)(const fs::path&)>>{
             {"upload-manifest.json", [](const fs::path& path) { fs::create_directory(path); }},
             {"Blink.ino.with_bootloader.hex",
              [](const fs::path& path) { fs::create_symlink(path.parent_path() / "elsewhere.hex", path); }},
         }) {
        const fs::path entry = build / name;
        make(entry);
        const auto removed = remove_stale_upload_artifacts(build.path());
        ASSERT_FALSE(removed.has_value()) << name;
        EXPECT_EQ(removed.error(),
                  (SamdNativeRelinkError{Kind::UnsafeFilesystemEntry,
                                         "stale upload artifact is not ordinary: " + entry.string()}));
        // symlink_status does not follow the link, so this asks whether the entry itself is still
        // there after the refusal.
        EXPECT_TRUE(fs::exists(fs::symlink_status(entry))) << name;
        EXPECT_EQ(
            check_no_upload_only_artifacts(build.path()).error(),
            (SamdNativeRelinkError{Kind::DirtyBuild,
                                   "upload-only artifact survived compile-only commit: " + entry.string()}));
        // Clears the entry so that the next round meets its own one; a leftover could be listed
        // first and change the expected path.
        fs::remove(entry);
    }
    // The link's target has no upload-only name and must outlast both the refused sweep and the
    // removal of the link.
    EXPECT_TRUE(fs::exists(build / "elsewhere.hex"));
}

}  // namespace
}  // namespace zarn::engine::native_relink::samd
