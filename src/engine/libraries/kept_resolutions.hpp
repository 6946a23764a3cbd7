#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "engine/libraries/resolution_reuse.hpp"

namespace zarn::engine::libraries {

// "state/library-resolutions-v1.json" below the data root.
std::filesystem::path kept_resolutions_path(const std::filesystem::path& data_root);

// "state/library-offers-v1.json" below the data root, and how many libraries it holds: more than a
// user's sketchbook and platforms together.
std::filesystem::path kept_offers_path(const std::filesystem::path& data_root);
inline constexpr std::size_t k_kept_offer_records = 4096;

// A resolution as a record keeps it: what it answered, and the digests of the versions it was proven by
// and of the folders it handed on.
struct StoredResolution {
    RecordedResolution recorded;
    hash::Sha256Digest proof{};
    hash::Sha256Digest outputs{};
};

// The resolutions the process's file memo kept, written down for the next process, so that a restarted
// app proves a resolution by the versions of its inputs instead of making it again. The record is read on
// the first look; one that is damaged or of another form is ignored whole. It holds the most recently
// kept `k_max_records`.
class KeptResolutions {
public:
    static constexpr std::size_t k_max_records = 48;

    explicit KeptResolutions(std::filesystem::path file) : m_file(std::move(file)) {}

    // The resolution recorded for `key` with the proof `proof`.
    std::optional<StoredResolution> find(const std::string& key, const hash::Sha256Digest& proof);

    // Records a resolution the memo has just kept and writes the record; a failed write only means the
    // next process resolves again.
    void keep(const std::string& key, const StoredResolution& stored);

    // Forgets what it read (tests that stand for a new process).
    void reset();

private:
    struct Record {
        std::string key;
        StoredResolution stored;
    };

    void load_locked();

    std::filesystem::path m_file;
    std::mutex m_mutex;
    bool m_loaded = false;
    // The most recently kept first.
    std::vector<Record> m_records;
};

}  // namespace zarn::engine::libraries
