// Appending one compile metric to a full log of 4096 records: the append reads the tail, checks every
// record and rewrites the snapshot through a flushed temporary file. Median of 21 appends; the target
// is at most 20 ms. Then the same appends as the compile command makes them, with the lines of the file
// the process wrote last kept in memory, so that only the rewrite remains.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/accel/compile_state/compile_metrics.hpp"
#include "base/json/codec.hpp"
#include "tests/support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace accel = zarn::app::accel;

accel::CompileMetricRecord record(std::uint64_t index) {
    return accel::CompileMetricRecord{
        .timestamp_ms = 1'760'000'000'000 + index,
        .fqbn = "arduino:avr:uno",
        .library_resolution_ms = 12,
        .cli_compile_ms = 2400,
        .total_ms = 2600,
        .cache_hit = index % 2 == 0,
        .build_signature = std::string(64, 'a'),
    };
}

}  // namespace

int main() {
    const zarn::testing::TempDir root;
    std::string text;
    for (std::uint64_t index = 0; index < accel::k_compile_metrics_max_records; ++index) {
        text += zarn::json::serialize(record(index)) + "\n";
    }
    zarn::testing::write_tree_file(accel::compile_metrics_path(root.path()), text);
    zarn::runtime::PoisonMutex<accel::CompileMetricsMemory> memory;
    for (const bool remembered : {false, true}) {
        std::vector<double> times;
        for (std::uint64_t round = 0; round < 21; ++round) {
            const auto start = Clock::now();
            if (auto appended = accel::append_compile_metric_line(root.path(), record(10'000 + round),
                                                                  remembered ? &memory : nullptr);
                !appended) {
                std::fprintf(stderr, "append failed: %s\n", appended.error().message.c_str());
                return 1;
            }
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        fmt::print(
            "metrics append at {} records ({} KiB){}: median {:.2f} ms, worst {:.2f} ms (target <= 20 ms)\n",
            accel::k_compile_metrics_max_records, text.size() / 1024,
            remembered ? ", lines kept from the last append" : "", times[times.size() / 2], times.back());
    }
    return 0;
}
