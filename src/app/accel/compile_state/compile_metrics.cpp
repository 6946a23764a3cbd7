#include "app/accel/compile_state/compile_metrics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/accel/compile_state/state_lock.hpp"
#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

constexpr std::string_view k_temp_prefix = ".compile_metrics.jsonl.zarn-tmp-";
constexpr std::size_t k_fqbn_max_bytes = 4096;
constexpr std::size_t k_signature_max_bytes = 8192;

bool is_single_line_text(std::string_view text) {
    return text.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

// A record with its checked line (without the line feed): each record is serialised once.
struct MetricLine {
    CompileMetricRecord record;
    std::string line;
};

// The record's line when it keeps the safety contract.
Result<std::string> checked_metric_line(const CompileMetricRecord& record) {
    if (record.fqbn.size() > k_fqbn_max_bytes || record.build_signature.size() > k_signature_max_bytes ||
        !is_single_line_text(record.fqbn) || !is_single_line_text(record.build_signature)) {
        return fail("compile metric string field exceeds its safety contract");
    }
    std::string line = json::serialize(record);
    if (line.size() >= k_compile_metric_line_limit) {
        return fail("compile metric exceeds the {} byte line limit", k_compile_metric_line_limit);
    }
    return line;
}

// The records of the file's last 2 MiB, oldest first; `damaged` when it held anything but whole, valid
// lines.
struct MetricTail {
    std::vector<MetricLine> records;
    std::string text;
    std::size_t size = 0;  // the whole file's
    bool damaged = false;
};

// Appends run until the file holds twice its bounds; then one rewrite keeps the newest records. A read
// looks at most the last 2 MiB, so it finds the same records either way.
bool past_twice_the_bounds(std::size_t records, std::size_t bytes) {
    return records > 2 * k_compile_metrics_max_records || bytes > 2 * k_compile_metrics_max_bytes;
}

// The file's last bytes and its whole size. A FIFO or device at the path is refused, never waited on.
Result<std::pair<std::string, std::size_t>> read_last_bytes(const fs::path& path) {
    auto opened = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::follow);
    if (!opened) {
        return fail("open metrics {}: {}", path.string(), platform::fs::open_error_text(opened.error()));
    }
    const platform::fs::Fd file = std::move(*opened);
    struct stat status {};
    if (disk::look(file.get(), status) != 0) {
        return fail("stat metrics {}", path.string());
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    const std::size_t wanted = std::min(size, k_compile_metrics_max_bytes);
    std::string bytes(wanted, '\0');
    std::size_t filled = 0;
    while (filled < wanted) {
        const ssize_t got = ::pread(file.get(), bytes.data() + filled, wanted - filled,
                                    static_cast<off_t>(size - wanted + filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(platform::fs::SystemError{errno}.text());
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return std::pair{std::move(bytes), size};
}

void read_lines(MetricTail& tail) {
    std::string_view rest = tail.text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.size() > k_compile_metric_line_limit) {
            tail.damaged = true;
            continue;
        }
        auto record = engine::documents::deserialize_compile_metric_record(line);
        auto checked = record ? checked_metric_line(*record) : Result<std::string>(fail("unreadable"));
        if (!checked) {
            tail.damaged = true;
            continue;
        }
        tail.records.push_back(MetricLine{std::move(*record), std::move(*checked)});
    }
}

Result<MetricTail> read_compile_metric_tail(const fs::path& path) {
    MetricTail tail;
    if (!disk::exists(path)) {
        return tail;
    }
    auto [bytes, size] = ZARN_TRY(read_last_bytes(path));
    if (size > k_compile_metrics_max_bytes) {
        // The read began inside a line.
        const std::size_t newline = bytes.find('\n');
        bytes.erase(0, newline == std::string::npos ? bytes.size() : newline + 1);
    }
    tail.text = std::move(bytes);
    tail.size = size;
    read_lines(tail);
    // Blank lines, CR LF and a last line without its line feed are damage too.
    std::size_t clean_bytes = 0;
    for (const MetricLine& record : tail.records) {
        clean_bytes += record.line.size() + 1;
    }
    tail.damaged = tail.damaged || clean_bytes != tail.text.size();
    return tail;
}

const std::string& line_of(const MetricLine& record) {
    return record.line;
}

// Where the newest lines that fit 4096 records and 2 MiB begin, and their bytes.
template <class Lines>
std::pair<typename Lines::const_iterator, std::size_t> newest_fitting(const Lines& records) {
    std::size_t total = 0;
    auto first = records.end();
    for (std::size_t taken = 0; first != records.begin() && taken < k_compile_metrics_max_records; ++taken) {
        const std::size_t size = line_of(*std::prev(first)).size() + 1;
        if (total + size > k_compile_metrics_max_bytes) {
            break;
        }
        total += size;
        --first;
    }
    return {first, total};
}

// The newest lines that fit 4096 records and 2 MiB, oldest first.
template <class Lines>
std::string build_compile_metrics_snapshot(const Lines& records) {
    auto [first, total] = newest_fitting(records);
    std::string snapshot;
    snapshot.reserve(total);
    for (; first != records.end(); ++first) {
        snapshot += line_of(*first);
        snapshot += '\n';
    }
    return snapshot;
}

// The number of lines of the file at `path`: the count this process kept while the file is the one it
// appended to last, else counted afresh.
Result<std::size_t> current_line_count(const fs::path& path, const platform::fs::Fd& file,
                                       const CompileMetricsMemory* memory) {
    if (memory != nullptr && memory->identity && state_file_identity(path) == memory->identity) {
        return memory->lines;
    }
    struct stat status {};
    if (disk::look(file.get(), status) != 0) {
        return fail("stat metrics {}", path.string());
    }
    if (past_twice_the_bounds(0, static_cast<std::size_t>(status.st_size))) {
        return 2 * k_compile_metrics_max_records + 1;
    }
    const auto text = ZARN_TRY(platform::fs::read_bounded(file, 2 * k_compile_metrics_max_bytes, path));
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

// The file opened to append to, created when missing. A FIFO or device at the path is refused, never
// waited on.
Result<platform::fs::Fd> open_for_append(const fs::path& path) {
    platform::fs::Fd file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat status {};
    const int code = !file.valid()                         ? errno
                     : disk::look(file.get(), status) != 0 ? errno
                     : !S_ISREG(status.st_mode)             ? platform::fs::k_not_ordinary_file
                                                            : 0;
    if (code != 0 || ::fcntl(file.get(), F_SETFL, O_APPEND) != 0) {
        return fail("open metrics {}: {}", path.string(),
                    platform::fs::open_error_text(platform::fs::SystemError{code != 0 ? code : errno}));
    }
    return file;
}

std::optional<off_t> file_size(const platform::fs::Fd& file) {
    struct stat status {};
    return disk::look(file.get(), status) == 0 ? std::optional<off_t>(status.st_size) : std::nullopt;
}

// Cuts what a failed append left of its line, so that the file holds again the `size` bytes it had.
bool cut_back_to(const platform::fs::Fd& file, off_t size) {
    const std::optional<off_t> now = file_size(file);
    if (now && *now > size) {
        while (::ftruncate(file.get(), size) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return file_size(file) == size;
    }
    return now == size;
}

// Appends `line` and its line feed in one write, after a line feed of its own when a killed append
// left the last line without one.
Result<void> append_line(const fs::path& path, const platform::fs::Fd& file, std::string line) {
    char last = '\n';
    if (struct stat status {}; disk::look(file.get(), status) == 0 && status.st_size > 0 &&
                               ::pread(file.get(), &last, 1, status.st_size - 1) != 1) {
        return fail("read metrics {}: {}", path.string(), platform::fs::SystemError{errno}.text());
    }
    line = (last == '\n' ? "" : "\n") + std::move(line) + "\n";
    if (auto written = platform::fs::write_all(file, line); !written) {
        return fail("append metrics {}: {}", path.string(), written.error().text());
    }
    return {};
}

Result<void> write_compile_metrics_snapshot(const fs::path& state_dir, const fs::path& path,
                                            std::string_view text) {
    if (text.size() > k_compile_metrics_max_bytes) {
        return fail("refusing to write oversized compile metrics snapshot");
    }
    return replace_state_file(state_dir, next_state_temp_name(k_temp_prefix), path, text,
                              "create metrics temp ", "replace metrics ");
}

// Temporary files of this process that a failed removal left; other processes' stay.
void remove_own_metric_temp_files(const fs::path& state_dir) {
    const std::string own_prefix = fmt::format("{}{}-", k_temp_prefix, ::getpid());
    for (const platform::fs::FolderEntry& entry : platform::fs::folder_entries(state_dir).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const std::string name = entry.path.filename().string();
        if (text::is_valid_utf8(name) && name.starts_with(own_prefix)) {
            std::error_code ignored;
            fs::remove(entry.path, ignored);
        }
    }
}

}  // namespace

fs::path compile_metrics_path(const fs::path& root) {
    return compile_state_dir(root) / engine::documents::k_compile_metrics_file_name;
}

Result<void> append_compile_metric_line(const fs::path& root, const CompileMetricRecord& record,
                                        runtime::PoisonMutex<CompileMetricsMemory>* memory) {
    const fs::path state_dir = compile_state_dir(root);
    ZARN_TRY(create_compile_state_dir(state_dir));
    std::string line = ZARN_TRY(checked_metric_line(record));
    const platform::fs::Fd lock = ZARN_TRY(lock_compile_metrics(state_dir));
    std::optional<runtime::PoisonMutex<CompileMetricsMemory>::Guard> remembered;
    if (memory != nullptr) {
        remembered.emplace(*memory);
    }
    // Forgotten until this append has written the file: a failure leaves nothing to trust.
    const CompileMetricsMemory kept =
        remembered && !remembered->damaged() ? **remembered : CompileMetricsMemory{};
    if (remembered) {
        **remembered = CompileMetricsMemory{};
    }
    remove_own_metric_temp_files(state_dir);
    const fs::path path = compile_metrics_path(root);
    const auto opened = ZARN_TRY(open_for_append(path));
    const bool held = remembered && kept.identity && state_file_identity(path) == kept.identity;
    std::size_t lines = ZARN_TRY(current_line_count(path, opened, held ? &kept : nullptr));
    const std::optional<off_t> size = file_size(opened);
    if (auto appended = append_line(path, opened, std::move(line)); !appended) {
        // A full disk fails every later append too: with the file back as it was counted, none of them
        // reads it again to count its lines.
        const bool as_counted = size && cut_back_to(opened, *size);
        if (as_counted && remembered && !remembered->damaged()) {
            **remembered = CompileMetricsMemory{state_file_identity(path), lines,
                                                held ? kept.appends_since_failed_trim : 0};
        }
        return appended;
    }
    ++lines;
    const auto remember = [&](std::size_t appends_since_failed_trim) {
        if (remembered && !remembered->damaged()) {
            **remembered = CompileMetricsMemory{state_file_identity(path), lines, appends_since_failed_trim};
        }
    };
    // The rewrite reads and encodes the newest records whole: one that failed (a disk that took the line
    // but no snapshot) waits a bounded number of appends, which a read finds the same either way.
    const std::size_t since_failure = held ? kept.appends_since_failed_trim : 0;
    if (since_failure > 0 && since_failure < k_compile_metrics_trim_retry_after_appends) {
        remember(since_failure + 1);
        return {};
    }
    struct stat status {};
    if (disk::look(opened.get(), status) != 0 ||
        past_twice_the_bounds(lines, static_cast<std::size_t>(status.st_size))) {
        const MetricTail tail = ZARN_TRY(read_compile_metric_tail(path));
        const std::size_t trimmed =
            static_cast<std::size_t>(std::distance(newest_fitting(tail.records).first, tail.records.cend()));
        const std::optional<platform::fs::FileIdentity> appended = state_file_identity(path);
        if (auto written = write_compile_metrics_snapshot(state_dir, path, build_compile_metrics_snapshot(tail.records));
            !written) {
            // Counted only while the file is the one appended to.
            if (appended && state_file_identity(path) == appended) {
                remember(1);
            }
            return written;
        }
        lines = trimmed;
    }
    remember(0);
    return {};
}

void record_compile_metric(const fs::path& root, const CompileMetricRecord& record,
                           runtime::PoisonMutex<CompileMetricsMemory>& memory) {
    if (auto appended = append_compile_metric_line(root, record, &memory); !appended) {
        log::write(log::Level::warn, k_compile_accel_log_target,
                   fmt::format("Failed to append compile metric: {}", appended.error().message));
    }
}

Result<CompileMetricsSnapshot> read_compile_metrics_snapshot(const fs::path& root) {
    const fs::path state_dir = compile_state_dir(root);
    ZARN_TRY(create_compile_state_dir(state_dir));
    const platform::fs::Fd lock = ZARN_TRY(lock_compile_metrics(state_dir));
    remove_own_metric_temp_files(state_dir);
    const fs::path path = compile_metrics_path(root);
    if (!disk::exists(path)) {
        return CompileMetricsSnapshot{};
    }
    const MetricTail tail = ZARN_TRY(read_compile_metric_tail(path));
    std::string snapshot = build_compile_metrics_snapshot(tail.records);
    if (tail.damaged || past_twice_the_bounds(tail.records.size(), tail.size)) {
        ZARN_TRY(create_compile_state_dir(state_dir));
        ZARN_TRY(write_compile_metrics_snapshot(state_dir, path, snapshot));
    }
    CompileMetricsSnapshot result{{}, std::move(snapshot)};
    for (auto record = newest_fitting(tail.records).first; record != tail.records.end(); ++record) {
        result.records.push_back(record->record);
    }
    return result;
}

Result<std::string> read_compile_metrics_text(const fs::path& root) {
    CompileMetricsSnapshot snapshot = ZARN_TRY(read_compile_metrics_snapshot(root));
    if (!text::is_valid_utf8(snapshot.text)) {
        return fail("bounded compile metrics must remain UTF-8 JSONL");
    }
    return std::move(snapshot.text);
}

}  // namespace zarn::app::accel
