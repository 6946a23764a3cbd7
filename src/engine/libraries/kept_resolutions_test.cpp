/*
 * Checks that resolutions survive a restart, by writing records through one KeptRecords and
 * reading them through others opened on the same file. The helpers build a resolution entirely
 * from a folder and a proof number, so the test can rebuild the expected value from a table row
 * instead of holding on to what it wrote.
 */
#include "engine/libraries/kept_resolutions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/libraries/resolution_pipeline.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::libraries {
namespace {

hash::Sha256Digest digest_of(unsigned char first) {
    // The other bytes stay zero, so two digests differ exactly when their first bytes do.
    hash::Sha256Digest digest{};
    digest[0] = first;
    return digest;
}

StoredResolution stored_with(const std::string& folder, unsigned char proof) {
    LibraryResolution result;
    result.libraries = {folder};
    result.headers = {"Pkg.h"};
    result.resolved_report = {"Pkg.h -> " + folder};
    result.installed_report = {"Pkg 1.0"};
    result.unmatched_headers = {"Gone.h"};
    RecordedResolution recorded{std::make_shared<const LibraryResolution>(std::move(result)),
                                {{LineTarget::build_log, "[Timing] resolve: 3ms"}, {LineTarget::standard_error, "e"}}};
    // The outputs digest is derived from the proof but differs from it: proof 2 gives 102.
    // Swapping the two digests on the way to disk or back would therefore show.
    return {std::move(recorded), digest_of(proof), digest_of(static_cast<unsigned char>(proof + 100))};
}

// What a new process finds: one resolution a key, the one last kept, and only under the proof it was
// kept with; one the record cannot hold as it is leaves the key's earlier one in place.
TEST(KeptResolutions, ANewProcessFindsTheKeysLastResolutionUnderItsProofAlone) {
    testing::TempDir dir;
    const auto path = kept_resolutions_path(dir.path());
    {
        platform::fs::KeptRecords kept(path, k_kept_resolution_records);
        keep_resolution_record(kept, "a", stored_with("/libs/First", 1));
        keep_resolution_record(kept, "a", stored_with("/libs/Second", 2));
        keep_resolution_record(kept, "b", stored_with("/libs/Third", 1));
        // The byte 0xff is never valid in UTF-8, so this record cannot be written as JSON text,
        // and "b" keeps /libs/Third under proof 1.
        keep_resolution_record(kept, "b", stored_with("/libs/\xff", 3));
        ASSERT_TRUE(kept.write());
    }
    const std::vector<std::tuple<std::string, std::string, unsigned char, std::optional<std::string>>> rows = {
        {"the key's last resolution", "a", 2, "/libs/Second"},
        {"the proof of the one it replaced", "a", 1, std::nullopt},
        {"a key's resolution the record could not hold left the earlier", "b", 1, "/libs/Third"},
        {"the proof of the one it could not hold", "b", 3, std::nullopt},
        {"a key never kept", "c", 1, std::nullopt},
    };
    for (const auto& [name, key, proof, folder] : rows) {
        SCOPED_TRACE(name);
        // Opened anew for each row, so no lookup can lean on what an earlier one loaded.
        platform::fs::KeptRecords restarted(path, k_kept_resolution_records);
        const std::optional<StoredResolution> found = find_kept_resolution(restarted, key, digest_of(proof));
        ASSERT_EQ(found.has_value(), folder.has_value());
        // The check above already proved that absence was expected, and there is nothing further
        // to compare.
        if (!found) {
            continue;
        }
        const StoredResolution expected = stored_with(*folder, proof);
        const LibraryResolution& result = *found->recorded.result;
        const LibraryResolution& wanted = *expected.recorded.result;
        EXPECT_EQ(result.libraries, wanted.libraries);
        EXPECT_EQ(result.headers, wanted.headers);
        EXPECT_EQ(result.resolved_report, wanted.resolved_report);
        EXPECT_EQ(result.installed_report, wanted.installed_report);
        EXPECT_EQ(result.unmatched_headers, wanted.unmatched_headers);
        EXPECT_EQ(found->recorded.lines, expected.recorded.lines);
        EXPECT_EQ(found->outputs, expected.outputs);
    }
}

}  // namespace
}  // namespace zarn::engine::libraries
