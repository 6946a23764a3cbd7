#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/hash/sha256.hpp"
#include "engine/libraries/resolution_reuse.hpp"
#include "platform/fs/kept_records.hpp"

namespace zarn::engine::libraries {

// "state/library-resolutions-v4.json" below the data root, and how many resolutions it holds: the most
// recently used of a user's sketches.
std::filesystem::path kept_resolutions_path(const std::filesystem::path& data_root);
inline constexpr std::size_t k_kept_resolution_records = 48;

// "state/library-offers-v2.json" below the data root, and how many libraries it holds: more than a
// user's sketchbook and platforms together.
std::filesystem::path kept_offers_path(const std::filesystem::path& data_root);
inline constexpr std::size_t k_kept_offer_records = 4096;

// "state/library-walks-v1.json" below the data root, and how many walks of folders of libraries it holds:
// those of more boards' platforms than a user switches between.
std::filesystem::path kept_walks_path(const std::filesystem::path& data_root);
inline constexpr std::size_t k_kept_walk_records = 64;

// A resolution as a record keeps it: what it answered, and the digests of the versions it was proven by
// and of the folders it handed on.
struct StoredResolution {
    RecordedResolution recorded;
    hash::Sha256Digest proof{};
    hash::Sha256Digest outputs{};
};

// The resolution `kept` holds for `key`, when it was proven by `proof`: one key holds one resolution, the
// one last kept, so a proof of other versions finds none.
std::optional<StoredResolution> find_kept_resolution(platform::fs::KeptRecords& kept, const std::string& key,
                                                     const hash::Sha256Digest& proof);

// Records a resolution the memo has just kept, in place of the key's earlier one; the context's owner
// writes the record (`LibraryContext::write_kept`).
void keep_resolution_record(platform::fs::KeptRecords& kept, const std::string& key, const StoredResolution& stored);

}  // namespace zarn::engine::libraries
