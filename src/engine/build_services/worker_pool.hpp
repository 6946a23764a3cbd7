#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/runtime/processors.hpp"

namespace zarn::engine::build_services {

// The texts that stand for a worker that ended abnormally, one per pool.
inline constexpr std::string_view k_evidence_validation_worker_failed =
    "parallel evidence validation worker panicked";
inline constexpr std::string_view k_evidence_capture_worker_failed =
    "parallel evidence capture worker panicked";
inline constexpr std::string_view k_native_relink_seal_worker_failed =
    "parallel NativeRelink seal worker panicked";
inline constexpr std::string_view k_native_relink_identity_worker_failed =
    "parallel NativeRelink identity worker panicked";
inline constexpr std::string_view k_input_hashing_worker_failed = "Input hashing worker failed";
inline constexpr std::string_view k_dependency_test_worker_failed = "dependency object test worker failed";

// Workers for `item_count` evidence items: the machine's parallelism capped at 8, never more than the
// items, at least 1.
inline std::size_t evidence_worker_count(std::size_t item_count) {
    const std::size_t parallelism = runtime::available_processors();
    return std::max<std::size_t>(1, std::min({item_count, parallelism, std::size_t{8}}));
}

// The smallest chunk size that spreads `item_count` items over `workers` chunks.
inline std::size_t chunk_size_for(std::size_t item_count, std::size_t workers) {
    return std::max<std::size_t>(1, (item_count + workers - 1) / std::max<std::size_t>(1, workers));
}

// Runs `step` on consecutive chunks of `chunk_size` items, one scoped thread per chunk, and returns one
// entry per chunk in chunk order: its result, or `failure_text` for a worker that ended abnormally.
// Every worker has ended when this returns.
template <class Item, class Step>
auto run_chunked_pool(std::span<const Item> items, std::size_t chunk_size, std::string_view failure_text,
                      Step step)
    -> std::vector<std::expected<std::invoke_result_t<Step&, std::span<const Item>>, std::string>> {
    using ChunkResult = std::invoke_result_t<Step&, std::span<const Item>>;
    const std::size_t chunks = (items.size() + chunk_size - 1) / chunk_size;
    std::vector<std::expected<ChunkResult, std::string>> results(chunks,
                                                                 std::unexpected(std::string(failure_text)));
    {
        std::vector<std::jthread> workers;
        workers.reserve(chunks);
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            const std::span<const Item> part =
                items.subspan(chunk * chunk_size, std::min(chunk_size, items.size() - chunk * chunk_size));
            workers.emplace_back([&results, &step, part, chunk] {
                try {
                    results[chunk] = step(part);
                } catch (...) {
                    // The entry keeps the pool's failure text.
                }
            });
        }
    }
    return results;
}

// The joined results of a pool whose first failure is the step's error.
template <class T>
std::expected<std::vector<T>, std::string> first_failure_or_all(
    std::vector<std::expected<T, std::string>> results) {
    std::vector<T> values;
    values.reserve(results.size());
    for (auto& result : results) {
        if (!result) {
            return std::unexpected(std::move(result.error()));
        }
        values.push_back(std::move(*result));
    }
    return values;
}

}  // namespace zarn::engine::build_services
