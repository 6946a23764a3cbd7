/*
 * Tests the sweep with a small rule of its own, first on a real folder and then with a fake disk
 * that makes a listing fail on demand. The failure step is checked along with its detail where the
 * caller's wording depends on it.
 */
#include "engine/native_relink/upload_only_sweep.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/fs/fake_disk.hpp"
#include "platform/fs/fd.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink {
namespace {

namespace fs = std::filesystem;

// Unlike the SAMD rule this one is case-sensitive and knows a single suffix, which is enough to
// tell the two files below apart.
bool is_upload_image(std::string_view name) {
    return name.ends_with(".uf2");
}

TEST(UploadOnlySweep, DeletesOrdinaryUploadFilesAndRefusesWhatIsNoFile) {
    zarn::testing::TempDir build;
    zarn::testing::write_file(build / "Blink.ino.uf2", "image");
    zarn::testing::write_file(build / "Blink.ino.bin", "kept");
    ASSERT_EQ(recheck_upload_only_entries_absent(build.path(), is_upload_image).error().failure,
              SweepFailure::survived);
    ASSERT_TRUE(sweep_upload_only_entries(build.path(), is_upload_image));
    EXPECT_TRUE(recheck_upload_only_entries_absent(build.path(), is_upload_image));
    EXPECT_TRUE(fs::exists(build / "Blink.ino.bin"));

    // The folder is empty, so a bare fs::remove would delete it; it survives because the sweep
    // checks the type first. The image is gone by now, which makes this the one matching entry and
    // its path the expected detail.
    fs::create_directory(build / "folder.uf2");
    const SweepResult<void> refused = sweep_upload_only_entries(build.path(), is_upload_image);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, SweepFailure::not_ordinary);
    EXPECT_EQ(refused.error().detail, (build / "folder.uf2").string());
    EXPECT_TRUE(fs::exists(build / "folder.uf2"));

    // A missing folder is a failure of the recheck and not proof that nothing survived.
    const SweepResult<void> missing = recheck_upload_only_entries_absent(build / "gone", is_upload_image);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure, SweepFailure::listing);
}

// A folder that cannot be opened and a listing that breaks off once it is open are told apart, each with
// the system's text: the platforms word them differently.
TEST(UploadOnlySweep, AListingThatBreaksOffIsTheEntryStepNotTheFolders) {
    zarn::testing::TempDir build;
    zarn::testing::write_file(build / "Blink.ino.uf2", "image");
    platform::fs::testing::FakeDisk disk;
    // The folder exists and holds a matching file, yet the expected result is an error and not a
    // partial list.
    disk.fail_listing(build.path(), EIO);
    const SweepResult<std::vector<fs::path>> broken = upload_only_entries(build.path(), is_upload_image);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().failure, SweepFailure::entry);
    EXPECT_EQ(broken.error().detail, platform::fs::SystemError{EIO}.text());

    // The fake disk is still in place, but its failure was set for the other folder, so this one
    // fails with the ordinary ENOENT.
    const SweepResult<std::vector<fs::path>> missing = upload_only_entries(build / "gone", is_upload_image);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure, SweepFailure::listing);
    EXPECT_EQ(missing.error().detail, platform::fs::SystemError{ENOENT}.text());
}

}  // namespace
}  // namespace zarn::engine::native_relink
