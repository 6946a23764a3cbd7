#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/libraries/header_index.hpp"
#include "engine/libraries/kept_resolutions.hpp"
#include "platform/fs/kept_records.hpp"
#include "engine/libraries/resolution_reuse.hpp"
#include "engine/libraries/shims.hpp"
#include "platform/fs/content_stream.hpp"

namespace zarn::engine::libraries {

struct LibraryCandidate;
struct LibrarySelection;

// Count of BusIO sources in a library folder and whether it holds other compilable sources.
struct BusioScan {
    std::uint64_t busio_sources = 0;
    bool other_sources = false;

    friend bool operator==(const BusioScan&, const BusioScan&) = default;
};

// The folders and roots library resolution works with, and its process-wide caches. The
// application owns one; every cache guards itself with its own lock, never held while another is.
struct LibraryContext {
    LibraryContext(std::filesystem::path data_root_folder,
                   std::optional<std::filesystem::path> desktop_data_root_folder, ShimSettings shim_settings)
        : data_root(std::move(data_root_folder)),
          desktop_data_root(std::move(desktop_data_root_folder)),
          shims(std::move(shim_settings)),
          header_index(header_index_cache_path(data_root)),
          kept_resolutions(kept_resolutions_path(data_root), k_kept_resolution_records),
          kept_offers(kept_offers_path(data_root), k_kept_offer_records),
          kept_walks(kept_walks_path(data_root), k_kept_walk_records) {}

    LibraryContext(const LibraryContext&) = delete;
    LibraryContext& operator=(const LibraryContext&) = delete;

    std::set<std::string> library_header_files_cached(const std::filesystem::path& folder) {
        return header_index.library_header_files_cached(folder);
    }

    // Writes the header index where a folder was listed since and drops, from it, from the BusIO scans and
    // from the kept offers, the library folders that are gone: what is kept per library folder is bounded
    // by the live ones, however many libraries come and go in a long process. Once a resolution has chosen
    // its libraries.
    void settle_library_folders();

    // Writes the records kept for the next process, the walks of the folders of libraries, what each
    // library offers and the finished resolutions, where something was kept since. Never within a resolution:
    // its owner calls it once the compile answered, so that no answer waits on them. A failed write only
    // means the next process reads and resolves again.
    Result<void> write_kept();

    // Makes the next compile collect and select its libraries afresh, after libraries were installed
    // or removed behind the tree signatures' validation, and lets offers be prepared again.
    void forget_resolutions() {
        {
            std::lock_guard lock(candidate_mutex);
            candidate_slot.reset();
        }
        std::lock_guard lock(selection_mutex);
        selection_slot.reset();
        offers_prepared = false;
    }

    const std::filesystem::path data_root;
    // None when the desktop data root could not be determined: its board libraries are left out.
    const std::optional<std::filesystem::path> desktop_data_root;
    const ShimSettings shims;

    HeaderIndex header_index;
    // Finished resolutions, for the next process (`find_kept_resolution`).
    platform::fs::KeptRecords kept_resolutions;
    // What each library offers a resolution, for the next process (`resolution_proof`).
    platform::fs::KeptRecords kept_offers;
    // The walks of the folders that hold libraries, for the next process (`resolution_inputs`).
    platform::fs::KeptRecords kept_walks;
    // Whether this process made or found every library's offer once (`prepare_library_offers`).
    std::atomic<bool> offers_prepared = false;

    struct CandidateSlot {
        std::uint64_t key = 0;
        std::vector<std::pair<std::string, std::uint64_t>> validation;  // path key, tree signature
        std::shared_ptr<const std::vector<LibraryCandidate>> candidates;
    };
    std::mutex candidate_mutex;
    std::optional<CandidateSlot> candidate_slot;

    std::mutex selection_mutex;
    std::optional<std::pair<std::uint64_t, std::shared_ptr<const LibrarySelection>>> selection_slot;

    // When a resolution's reads begin, on the clock file change times come from. Whole resolutions are
    // kept in the process's file memo (and written down for the next process), each reused while every
    // folder it handed on and every entry it could read that can change its answer keep their identities.
    std::function<std::timespec()> reuse_clock = platform::fs::file_clock_now;

    std::mutex busio_provider_mutex;
    std::map<std::string, std::pair<std::uint64_t, BusioScan>> busio_providers;

    struct BusioDedupeSlot {
        std::uint64_t key = 0;
        std::vector<std::filesystem::path> folders;
        std::vector<std::string> actions;
    };
    std::mutex busio_dedupe_mutex;
    std::optional<BusioDedupeSlot> busio_dedupe_slot;
};

// The context of builds below `toolchain_root`, which is the data root whose "libraries" folder holds
// the user's libraries: compiles and uploads resolve against the same roots and shim folder.
inline std::unique_ptr<LibraryContext> new_build_library_context(
    const std::filesystem::path& toolchain_root, std::optional<std::filesystem::path> desktop_data_root) {
    const auto shim_root = library_shim_root();
    return std::make_unique<LibraryContext>(
        toolchain_root, std::move(desktop_data_root),
        ShimSettings{.shim_root = shim_root ? *shim_root : std::filesystem::path()});
}

}  // namespace zarn::engine::libraries
