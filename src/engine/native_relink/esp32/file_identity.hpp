#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error/error.hpp"
#include "base/runtime/processors.hpp"
#include "engine/documents/esp32_library_relink_manifest.hpp"
#include "platform/fs/fd.hpp"
#include "engine/native_relink/esp32/relink_error.hpp"

// The one gate every file and folder of the ESP32 library evidence passes (absolute, no link on the
// way, ordinary, bounded, inside an allowed root), its size-watched hashing, and the per-capture cache
// that hashes each file once.
namespace zarn::engine::native_relink::esp32 {

using documents::Esp32LibraryFileEvidence;
using Roots = std::span<const std::filesystem::path>;

enum class EmptyFile { refused, allowed };

struct BoundedFileIdentity {
    std::filesystem::path path;  // canonical
    std::uint64_t size = 0;
};

struct CapturedFile {
    std::filesystem::path path;  // canonical
    Esp32LibraryFileEvidence evidence;
};

struct CapturedFileEntry {
    Esp32LibraryFileEvidence evidence;
    std::uint64_t byte_bound = 0;  // the tightest bound any capture of the file asked for
    EmptyFile empty = EmptyFile::allowed;
    std::uint64_t reuse_count = 0;
};

inline constexpr std::size_t k_captured_file_cache_limit = 32'768;

struct CapturedFileCache {
    std::map<std::string, CapturedFileEntry> entries;  // by evidence path text of the canonical path
    bool retained_all = true;
};

// An absolute path none of whose components, itself included, is a link.
EvidenceResult<void> reject_reparse_crossing(const std::filesystem::path& path);

// The canonical form of an existing folder that is no link.
EvidenceResult<std::filesystem::path> canonicalize_root(const std::filesystem::path& path, std::string_view label);

// The canonical forms of 1 to `max_count` distinct folders, in order.
EvidenceResult<std::vector<std::filesystem::path>> canonicalize_root_list(std::span<const std::filesystem::path> paths,
                                                                          std::string_view label,
                                                                          std::size_t max_count);

EvidenceResult<BoundedFileIdentity> bounded_file_identity(const std::filesystem::path& path, Roots roots,
                                                          std::uint64_t max_bytes, EmptyFile empty,
                                                          std::string_view label);

// The canonical path of an ordinary file below `build_dir`, of any size.
EvidenceResult<std::filesystem::path> managed_build_output_identity(const std::filesystem::path& path,
                                                                    const std::filesystem::path& build_dir,
                                                                    std::string_view label);

// Size and SHA-256 of the content, refused when it grows past `max_bytes` or ends at another size.
EvidenceResult<Esp32LibraryFileEvidence> hash_captured_file(const std::filesystem::path& path,
                                                            std::uint64_t expected_size, std::uint64_t max_bytes,
                                                            std::string_view label);

// The identity then the hash, without a cache.
EvidenceResult<CapturedFile> esp32_file_evidence(const std::filesystem::path& path, Roots roots,
                                                 std::uint64_t max_bytes, EmptyFile empty, std::string_view label);

// The same through the capture's cache: a file already captured is re-inspected but not read again.
EvidenceResult<CapturedFile> capture_file_evidence(CapturedFileCache& cache, const std::filesystem::path& path,
                                                   Roots roots, std::uint64_t max_bytes, EmptyFile empty,
                                                   std::string_view label);

// The first ordinary component of `path` below `base`, ASCII lower-cased.
std::optional<std::string> first_component_under(const std::filesystem::path& path,
                                                 const std::filesystem::path& base);

// Feeds the open file to `feed` in 32 KiB chunks until its end or until `feed` answers false; a read
// failure gives the system's reason.
Result<void> feed_file_chunks(const platform::fs::Fd& file, const std::function<bool(std::string_view)>& feed);

// The canonical path, or `message` with the system's error as its cause.
Result<std::filesystem::path> canonical_with_cause(const std::filesystem::path& path, std::string_view message);

// Whether the path lies at or below one of the roots, component by component.
bool lies_below_any(const std::filesystem::path& path, Roots roots);

// Runs `chunk(begin, count)` over consecutive chunks of `item_count` items on at most 8 threads; the first
// failing chunk in list order decides. One item, or no known parallelism, runs on the calling thread.
inline EvidenceResult<void> run_in_chunks(std::size_t item_count,
                                          const std::function<EvidenceResult<void>(std::size_t, std::size_t)>& chunk) {
    const std::size_t parallelism = runtime::available_processors();
    const std::size_t workers = std::min({item_count, parallelism, std::size_t{8}});
    if (item_count <= 1 || workers <= 1) {
        return chunk(0, item_count);
    }
    const std::size_t chunk_size = (item_count + workers - 1) / workers;
    std::vector<EvidenceResult<void>> results((item_count + chunk_size - 1) / chunk_size);
    {
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < results.size(); ++index) {
            const std::size_t begin = index * chunk_size;
            const std::size_t count = std::min(chunk_size, item_count - begin);
            threads.emplace_back([&, index, begin, count] { results[index] = chunk(begin, count); });
        }
    }
    for (auto& result : results) {
        if (!result) {
            return result;
        }
    }
    return {};
}

// Checks the items in chunks as `run_in_chunks` spreads them; each chunk stops at its first failure.
template <class Item>
EvidenceResult<void> check_in_chunks(std::span<const Item> items,
                                     const std::function<EvidenceResult<void>(const Item&)>& check) {
    return run_in_chunks(items.size(), [&](std::size_t begin, std::size_t count) -> EvidenceResult<void> {
        for (const Item& item : items.subspan(begin, count)) {
            if (auto checked = check(item); !checked) {
                return checked;
            }
        }
        return {};
    });
}

}  // namespace zarn::engine::native_relink::esp32
