/*
 * Exercises the SAMD baseline hand-off with a small plan type and capture lambdas, and checks the
 * path existence test on real files and links. The hand-off cases follow its order: the gate
 * result, then the backup name, then the capture, with a failure at one step keeping the later
 * ones from running. Two enum name lookups are pinned as well, because their texts appear bare in
 * messages.
 */
#include "engine/pipeline/native_relink_handoff/native_relink_handoff.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "engine/native_relink/gate_error.hpp"
#include "engine/native_relink/samd/samd_error.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;

struct Plan {
    std::string board;
};

TEST(NativeRelinkFailureKinds, KindsAreWrittenWithoutDecoration) {
    EXPECT_EQ(native_relink::code_name(native_relink::NativeRelinkGateCode::MissingSketchEntry),
              "MissingSketchEntry");
    using native_relink::samd::SamdNativeRelinkErrorKind;
    EXPECT_EQ(native_relink::samd::kind_name(SamdNativeRelinkErrorKind::IntentDenied), "IntentDenied");
    EXPECT_EQ(native_relink::samd::kind_name(SamdNativeRelinkErrorKind::Cancelled), "Cancelled");
    EXPECT_EQ(native_relink::samd::kind_name(SamdNativeRelinkErrorKind::DirtyBuild), "DirtyBuild");
}

TEST(SamdBaselineHandOff, CaptureGetsCopiesAndTheBackupName) {
    std::vector<SamdBaselineCaptureRequest<Plan>> requests;
    // The lambda's Result<int> makes int the baseline type, so the hand-off gives a pair of Plan
    // and int.
    const auto capture = [&](SamdBaselineCaptureRequest<Plan> request) -> Result<int> {
        requests.push_back(std::move(request));
        return 7;
    };
    const auto handed =
        prepare_samd_baseline_capture(Result<Plan>(Plan{"arduino:samd:zero"}), "a\r\nb", "a\nb",
                                      "/tmp/zarn/meta/native_relink_source_k_rel.ino", capture);
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->first.board, "arduino:samd:zero");
    EXPECT_EQ(handed->second, 7);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source, "a\r\nb");
    EXPECT_EQ(requests[0].normalized_source, "a\nb");
    EXPECT_EQ(requests[0].backup_file_name, "native_relink_source_k_rel.ino");
}

TEST(SamdBaselineHandOff, GateCaptureAndNameFailuresStopIt) {
    int captures = 0;
    const auto capture = [&](SamdBaselineCaptureRequest<Plan>) -> Result<int> {
        ++captures;
        return fail("SAMD baseline capture failed: size evidence missing");
    };
    const Result<Plan> gate = Plan{"arduino:samd:zero"};
    const Result<Plan> refused = std::unexpected(Error{"SAMD NativeRelink gate refused: ProfileDenied"});
    EXPECT_EQ(prepare_samd_baseline_capture(refused, "", "", "/m/b.ino", capture).error().message,
              "SAMD NativeRelink gate refused: ProfileDenied");
    // Three ways to have no usable name: a parent step, a trailing slash that leaves the file name
    // empty, and a byte that is not UTF-8.
    for (const fs::path& backup : {fs::path("/m/.."), fs::path("/m/"), fs::path("/m/\xff.ino")}) {
        SCOPED_TRACE(backup.string());
        EXPECT_EQ(prepare_samd_baseline_capture(gate, "", "", backup, capture).error().message,
                  "SAMD NativeRelink backup file name is invalid");
    }
    // Still zero after four refused calls, so gate and name are judged before the capture runs.
    // This must stay ahead of the next call, which does reach the capture.
    EXPECT_EQ(captures, 0);
    EXPECT_EQ(prepare_samd_baseline_capture(gate, "", "", "/m/b.ino", capture).error().message,
              "SAMD baseline capture failed: size evidence missing");
}

TEST(AnyPathExists, FollowsLinksAndTreatsErrorsAsAbsent) {
    testing::TempDir folder;
    testing::write_file(folder / "marker.force-rebuild", "");
    fs::create_symlink(folder / "missing", folder / "dangling");
    fs::create_symlink(folder / "marker.force-rebuild", folder / "link");
    EXPECT_FALSE(any_path_exists({}));
    // The last path goes through an ordinary file as if it were a folder, so the lookup fails with
    // an error other than a plain missing entry.
    const std::vector<fs::path> absent = {folder / "missing", folder / "dangling",
                                          folder / "marker.force-rebuild/x"};
    EXPECT_FALSE(any_path_exists(absent));
    const std::vector<fs::path> linked = {folder / "missing", folder / "link"};
    EXPECT_TRUE(any_path_exists(linked));
}

}  // namespace
}  // namespace zarn::engine::pipeline
