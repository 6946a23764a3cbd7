/*
 * Writes a sample manifest and a marker bound to it in a temporary folder, then checks which pairs
 * check_dirty_marker accepts. The fixture builds the marker in memory only, so each test decides
 * when and in what form it reaches the disk. One test follows a marker from absent to written to a
 * later stage; another spoils one thing at a time and expects an exact refusal. The last test
 * needs no files and compares two run ids.
 */
#include "engine/native_relink/avr/dirty_marker.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/native_relink/avr/manifest_samples_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

class DirtyMarkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_tree_file(m_manifest,
                                 serialize_native_relink_manifest(sample_native_relink_manifest()));
        // The digest comes from reading the written file back, so the marker is bound to the bytes
        // on disk. A failed assertion here keeps the test body from running.
        const auto read = read_native_relink_manifest(m_manifest);
        ASSERT_TRUE(read) << read.error().detail;
        m_marker = prepared_dirty_marker(new_native_relink_run_id(), read->second);
    }

    // Must stay the first member, because the two paths below are initialized from it.
    testing::TempDir m_temp;
    fs::path m_manifest = m_temp / "native_relink_k_rel.json";
    fs::path m_marker_path = m_temp / "native_relink_k_rel.json.dirty";
    documents::NativeRelinkDirtyMarker m_marker;
};

TEST_F(DirtyMarkerTest, AMarkerBoundToTheManifestBesideItIsAuthenticatedAtEveryStage) {
    const auto none = check_dirty_marker(m_marker_path, m_manifest);
    // The result has two layers: the check itself succeeds, and the optional inside it is empty
    // because there is no marker file.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(write_dirty_marker(m_marker_path, m_marker));
    // This also sets the stage in m_marker, which is why the marker read back can be compared with
    // the whole member below.
    ASSERT_TRUE(advance_dirty_marker_stage(m_marker_path, m_marker, "link"));
    const auto found = check_dirty_marker(m_marker_path, m_manifest);
    ASSERT_TRUE(found) << found.error().detail;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, m_marker);
    EXPECT_EQ((*found)->stage, "link");
}

TEST_F(DirtyMarkerTest, RejectsMarkersThatCannotAuthorizeACleanup) {
    struct Row {
        std::string name;
        std::function<void()> change;
        Code code;
        std::string detail;
    };
    const std::string contract = "dirty marker does not match the NativeRelink transaction contract";
    // Wraps an edit of one field into a step that writes the changed marker. It works on a copy,
    // so m_marker stays valid for later rows, and the digest stays right, so only the edited field
    // can cause the refusal. The edit is captured by value because the parameter is gone by the
    // time the step runs.
    const auto with = [&](const std::function<void(documents::NativeRelinkDirtyMarker&)>& edit) {
        return [&, edit] {
            documents::NativeRelinkDirtyMarker marker = m_marker;
            edit(marker);
            ASSERT_TRUE(write_dirty_marker(m_marker_path, marker));
        };
    };
    // The sizes sit just outside the limits: 0 bytes, and 65,537 where 65,536 is the most allowed.
    // An hour ahead is 3,600,000 ms against a tolerance of 300,000.
    const std::vector<Row> rows = {
        {"empty file", [&] { testing::write_file(m_marker_path, ""); }, Code::UnsafeFilesystemEntry,
         "dirty marker is not a bounded ordinary file"},
        {"over 64 KiB", [&] { testing::write_file(m_marker_path, std::string(65537, ' ')); },
         Code::UnsafeFilesystemEntry, "dirty marker is not a bounded ordinary file"},
        {"started at 0", with([](auto& marker) { marker.started_unix_ms = 0; }), Code::InvalidManifest,
         contract},
        {"started an hour ahead",
         with([](auto& marker) { marker.started_unix_ms = unix_time_ms() + 3'600'000; }),
         Code::InvalidManifest, contract},
        {"run id with a dot", with([](auto& marker) { marker.run_id = "1.2"; }), Code::InvalidManifest,
         contract},
        {"unknown stage", with([](auto& marker) { marker.stage = "relink"; }), Code::InvalidManifest,
         contract},
        {"manifest missing",
         [&] {
             ASSERT_TRUE(write_dirty_marker(m_marker_path, m_marker));
             fs::remove(m_manifest);
         },
         Code::MissingFile,
         "NativeRelink manifest beside dirty marker is missing; the marker cannot authorize cleanup"},
        {"manifest rewritten with other white space",
         [&] {
             ASSERT_TRUE(write_dirty_marker(m_marker_path, m_marker));
             // The JSON still means the same, but one more byte gives another digest.
             testing::write_file(m_manifest, testing::read_file(m_manifest) + "\n");
         },
         Code::InvalidManifest, "dirty marker is not bound to the current NativeRelink manifest"},
    };
    const std::string manifest = testing::read_file(m_manifest);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The last two rows remove or change the manifest, so it is restored before each row. The
        // marker needs no reset because each row writes its own.
        testing::write_file(m_manifest, manifest);
        row.change();
        const auto checked = check_dirty_marker(m_marker_path, m_manifest);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), (NativeRelinkGateError{row.code, row.detail}));
        EXPECT_TRUE(fs::exists(m_marker_path)) << "a rejected marker stays";
    }

    testing::write_file(m_manifest, manifest);
    std::string extra = testing::read_file(m_marker_path);
    ASSERT_TRUE(write_dirty_marker(m_marker_path, m_marker));
    extra = testing::read_file(m_marker_path);
    // Position 1 is just after the opening brace, so the text stays well-formed JSON and the
    // unknown member is what the parser refuses.
    extra.insert(1, "\"extra\": 1,");
    testing::write_file(m_marker_path, extra);
    const auto checked = check_dirty_marker(m_marker_path, m_manifest);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().detail.starts_with("cannot parse dirty marker: ")) << checked.error().detail;
}

TEST(DirtyMarkerRunId, TwoIdsOfOneProcessDiffer) {
    EXPECT_NE(new_native_relink_run_id(), new_native_relink_run_id());
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
