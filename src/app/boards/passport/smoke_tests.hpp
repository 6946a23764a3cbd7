#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/board_passport.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::boards::passport {

// Budgets and the time limit a smoke test declares; absent when not a non-negative integer.
struct SmokeTestLimits {
    std::optional<std::uint64_t> max_flash_bytes;
    std::optional<std::uint64_t> max_ram_bytes;
    std::optional<std::uint64_t> max_warnings;
    std::optional<std::uint64_t> timeout_seconds;
};

// One compile-only smoke sketch to build.
struct SmokeTest {
    std::string id;
    std::string source;
    bool declared = true;  // false for the controlled minimal sketch
    SmokeTestLimits limits;
};

struct PreparedSmokeTests {
    std::vector<SmokeTest> executable;
    std::vector<json::Value> skipped;  // results of the smoke tests that need a device
};

struct SmokeUsage {
    std::optional<std::uint64_t> flash_used_bytes;
    std::optional<std::uint64_t> ram_used_bytes;
    std::optional<std::uint64_t> warning_count;
};

// The profile's declared smoke tests read from board.json and the package: compile-only sketches
// that stay inside the package (regular .ino files of 1 byte to 1 MiB, UTF-8), device tests as
// skipped results, and the controlled minimal sketch when nothing else can be compiled.
Result<PreparedSmokeTests> prepare_smoke_sketch(const json::Value& board_json,
                                                const std::filesystem::path& package_folder,
                                                const records::BoardPassportProfile& profile);

// Flash, RAM and warning figures of a parsed compile result.
SmokeUsage profile_usage_evidence(const json::Value& compile_result);

// The violated budgets, each as one text; empty when every declared budget holds.
std::vector<std::string> check_declared_budgets(const SmokeTestLimits& limits, const SmokeUsage& usage);

// The first "partitions.csv" (any case, links not followed) below the build folder: its
// '/'-separated relative path and SHA-256.
std::optional<std::pair<std::string, std::string>> hash_partition_table(
    const std::filesystem::path& build_folder);

}  // namespace zarn::app::boards::passport
