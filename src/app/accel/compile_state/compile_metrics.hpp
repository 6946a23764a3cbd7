#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "base/error/error.hpp"
#include "engine/documents/compile_accel.hpp"

// The compile metrics log, state/"compile_metrics.jsonl": one JSON line per finished compile; what it
// says is its newest 4096 records within 2 MiB. An append adds one line in place; past twice those
// bounds, and on a read that finds damage, the file is rewritten whole as a clean snapshot of the
// newest valid records, under the state lock file.
namespace zarn::app::accel {

using engine::documents::CompileMetricRecord;

inline constexpr std::size_t k_compile_metrics_max_records = 4096;
inline constexpr std::size_t k_compile_metrics_max_bytes = 2097152;
inline constexpr std::size_t k_compile_metric_line_limit = 16384;
// After the trim's rewrite failed, the append after it at which the rewrite is tried again.
inline constexpr std::size_t k_compile_metrics_trim_retry_after_appends = 64;

std::filesystem::path compile_metrics_path(const std::filesystem::path& root);

// Appends one record; past twice the bounds the file is rewritten as a snapshot of the newest valid ones.
// With `memory`, the lines of the file this process appended to last and finds unchanged (same
// identity) are not counted again. A failed append (a full disk) cuts what it wrote of its line and
// keeps the count, so the appends failing after it never read the file to count it. A failed trim (a disk
// that takes a line but no snapshot) keeps the appended line and the count, and is tried again at the
// `k_compile_metrics_trim_retry_after_appends`th append after it, not at every one.
Result<void> append_compile_metric_line(const std::filesystem::path& root, const CompileMetricRecord& record,
                                        runtime::PoisonMutex<CompileMetricsMemory>* memory = nullptr);

// The append; a failure is only logged ("Failed to append compile metric: ").
void record_compile_metric(const std::filesystem::path& root, const CompileMetricRecord& record,
                           runtime::PoisonMutex<CompileMetricsMemory>& memory);

struct CompileMetricsSnapshot {
    std::vector<CompileMetricRecord> records;  // oldest first
    std::string text;
};

// The newest valid records and their text; a file holding anything else, or past twice the bounds, is
// rewritten clean. No file: nothing, and none is created.
Result<CompileMetricsSnapshot> read_compile_metrics_snapshot(const std::filesystem::path& root);

// The snapshot's text, which must be UTF-8 ("bounded compile metrics must remain UTF-8 JSONL").
Result<std::string> read_compile_metrics_text(const std::filesystem::path& root);

}  // namespace zarn::app::accel
