#include "app/accel/compile_state/compile_metrics.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/accel/compile_state/state_lock.hpp"
#include "base/json/codec.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

CompileMetricRecord metric(std::uint64_t timestamp, std::string fqbn = "arduino:avr:uno") {
    return CompileMetricRecord{.timestamp_ms = timestamp,
                               .fqbn = std::move(fqbn),
                               .library_resolution_ms = 1,
                               .cli_compile_ms = 2,
                               .total_ms = 3,
                               .cache_hit = false,
                               .build_signature = "sig"};
}

std::string line(std::uint64_t timestamp) {
    return json::serialize(metric(timestamp)) + "\n";
}

TEST(CompileMetrics, NoFileReadsEmptyAndCreatesNothing) {
    const TempDir root;
    EXPECT_EQ(read_compile_metrics_text(root.path()).value(), "");
    EXPECT_FALSE(fs::exists(compile_metrics_path(root.path())));
}

TEST(CompileMetrics, AppendsLinesThatReadBack) {
    const TempDir root;
    ASSERT_TRUE(append_compile_metric_line(root.path(), metric(1)));
    ASSERT_TRUE(append_compile_metric_line(root.path(), metric(2)));
    EXPECT_EQ(read_compile_metrics_text(root.path()).value(), line(1) + line(2));
    EXPECT_EQ(read_compile_metrics_snapshot(root.path())->records,
              (std::vector<CompileMetricRecord>{metric(1), metric(2)}));
}

// The compile command keeps the lines it wrote last; they stand for the file only while it is the
// file written then. Another writer's file, a repair that rewrote it, a file written over in place and
// a removed file are all read again.
TEST(CompileMetrics, KeptLinesNeverStandForAFileChangedSinceTheirAppend) {
    const TempDir root;
    const fs::path path = compile_metrics_path(root.path());
    struct Case {
        std::string name;
        std::function<void()> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"replaced by another writer",
         [&] {
             const fs::path other = path.parent_path() / "other";
             testing::write_tree_file(other, line(7) + line(8));
             fs::rename(other, path);
         },
         line(7) + line(8) + line(9)},
        {"written over in place", [&] { testing::write_tree_file(path, line(70)); }, line(70) + line(9)},
        {"repaired by a read",
         [&] {
             testing::write_tree_file(path, line(1) + "damaged\n");
             ASSERT_TRUE(read_compile_metrics_text(root.path()));
         },
         line(1) + line(9)},
        {"removed", [&] { fs::remove(path); }, line(9)},
        {"unchanged", [] {}, line(1) + line(9)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove(path);
        runtime::PoisonMutex<CompileMetricsMemory> memory;
        ASSERT_TRUE(append_compile_metric_line(root.path(), metric(1), &memory));
        row.change();
        ASSERT_TRUE(append_compile_metric_line(root.path(), metric(9), &memory));
        EXPECT_EQ(testing::read_file(path), row.expected);
    }
}

TEST(CompileMetrics, ReadRepairsDamagedFiles) {
    const std::string record_1 = json::serialize(metric(1));
    struct Case {
        std::string name;
        std::string stored;
        std::string repaired;
    };
    const std::vector<Case> cases = {
        {"clean", line(1) + line(2), line(1) + line(2)},
        {"no final newline", record_1, line(1)},
        {"CR LF", record_1 + "\r\n", line(1)},
        {"garbage and blank lines", "not json\n\n" + line(1) + "{\"fqbn\":\"x\"}\n", line(1)},
        {"missing cache_hit",
         R"({"timestamp_ms":1,"fqbn":"f","library_resolution_ms":1,"cli_compile_ms":2,"total_ms":3,"build_signature":"s"})"
         "\n" +
             line(2),
         line(2)},
        {"extra key kept", record_1.substr(0, record_1.size() - 1) + ",\"extra\":1}\n", line(1)},
        {"overlong line", "{\"fqbn\":\"" + std::string(20 * 1024, 'a') + "\"}\n" + line(2), line(2)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const TempDir root;
        testing::write_tree_file(compile_metrics_path(root.path()), row.stored);
        EXPECT_EQ(read_compile_metrics_text(root.path()).value(), row.repaired);
        EXPECT_EQ(testing::read_file(compile_metrics_path(root.path())), row.repaired);
    }
}

TEST(CompileMetrics, OversizedFilesKeepTheNewestRecords) {
    const TempDir root;
    std::string many;
    for (std::uint64_t i = 0; i < 5000; ++i) {
        many += line(i);
    }
    testing::write_tree_file(compile_metrics_path(root.path()), many);
    const auto records = read_compile_metrics_snapshot(root.path())->records;
    ASSERT_EQ(records.size(), k_compile_metrics_max_records);
    EXPECT_EQ(records.front().timestamp_ms, 5000 - k_compile_metrics_max_records);

    // Long records: only the last 2 MiB are read, and the cut first line goes. A file within twice the
    // bounds stays as it is; one past them is rewritten.
    for (const std::size_t size : {3 * 1024 * 1024, 5 * 1024 * 1024}) {
        SCOPED_TRACE(size);
        const TempDir large;
        std::string text;
        std::uint64_t count = 0;
        while (text.size() < size) {
            text += json::serialize(metric(count++, std::string(4000, 'b'))) + "\n";
        }
        testing::write_tree_file(compile_metrics_path(large.path()), text);
        const std::string repaired = read_compile_metrics_text(large.path()).value();
        EXPECT_LE(repaired.size(), k_compile_metrics_max_bytes);
        EXPECT_TRUE(text.ends_with(repaired));
        EXPECT_TRUE(repaired.starts_with("{\"timestamp_ms\":"));
        EXPECT_EQ(testing::read_file(compile_metrics_path(large.path())),
                  size > 2 * k_compile_metrics_max_bytes ? repaired : text);
    }
}

// An append adds its line to the file in place, however many records it holds, and starts a line of its
// own after a killed append's cut line. Only past twice the record bound is the file rewritten, to the
// newest records within the bounds.
TEST(CompileMetrics, AnAppendAddsOneLineInPlaceAndTrimsOnlyPastTwiceTheBound) {
    const TempDir root;
    const fs::path path = compile_metrics_path(root.path());
    std::string text;
    for (std::uint64_t i = 0; i < 2 * k_compile_metrics_max_records - 1; ++i) {
        text += line(i);
    }
    testing::write_tree_file(path, text + line(99).substr(0, 20));
    const auto inode = [&path] {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const auto before = inode();
    runtime::PoisonMutex<CompileMetricsMemory> memory;
    ASSERT_TRUE(append_compile_metric_line(root.path(), metric(8000), &memory));
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(testing::read_file(path), text + line(99).substr(0, 20) + "\n" + line(8000));

    // The cut line is the 8192nd, this one the 8193rd: the file is rewritten.
    ASSERT_TRUE(append_compile_metric_line(root.path(), metric(8001), &memory));
    const auto records = read_compile_metrics_snapshot(root.path())->records;
    ASSERT_EQ(records.size(), k_compile_metrics_max_records);
    EXPECT_EQ(records.back().timestamp_ms, 8001U);
    EXPECT_EQ(records.front().timestamp_ms, 2 * k_compile_metrics_max_records - 1 - (k_compile_metrics_max_records - 2));
    EXPECT_EQ(testing::read_file(path), read_compile_metrics_text(root.path()).value());
    const auto trimmed = inode();
    EXPECT_NE(trimmed, before);
    ASSERT_TRUE(append_compile_metric_line(root.path(), metric(8002), &memory));
    EXPECT_EQ(inode(), trimmed);
}

// On a full disk every compile's append fails. The count of lines stays known, so no later append
// reads the file to count them again, and a line cut short by the disk is taken back: once there is
// room, the file holds every line written before and the new one.
TEST(CompileMetrics, FailedAppendsKeepTheCountAndTheLinesWritten) {
    struct Case {
        std::string name;
        std::uint64_t room;  // bytes the disk still takes
    };
    const std::vector<Case> cases = {{"nothing written", 0}, {"part of the line written", 10}};
    std::string text;
    for (std::uint64_t i = 0; i < 2000; ++i) {
        text += line(i);
    }
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const TempDir root;
        const fs::path path = compile_metrics_path(root.path());
        testing::write_tree_file(path, text);
        runtime::PoisonMutex<CompileMetricsMemory> memory;
        ASSERT_TRUE(append_compile_metric_line(root.path(), metric(5000), &memory));
        {
            const testing::FileSizeLimit full(fs::file_size(path) + row.room);
            for (std::uint64_t attempt = 0; attempt < 3; ++attempt) {
                SCOPED_TRACE(attempt);
                const std::uint64_t before = testing::bytes_read_by_this_process();
                EXPECT_FALSE(append_compile_metric_line(root.path(), metric(6000 + attempt), &memory));
                EXPECT_LT(testing::bytes_read_by_this_process() - before, 4096U) << "the file was read again";
                EXPECT_TRUE(testing::read_file(path) == text + line(5000)) << "the file as it was";
            }
        }
        const std::uint64_t before = testing::bytes_read_by_this_process();
        ASSERT_TRUE(append_compile_metric_line(root.path(), metric(7000), &memory));
        EXPECT_LT(testing::bytes_read_by_this_process() - before, 4096U) << "the file was read again";
        EXPECT_TRUE(testing::read_file(path) == text + line(5000) + line(7000)) << "every line, none cut";
    }
}

// A disk that still takes a line but no snapshot: each trim reads and encodes the newest records whole,
// so one that failed is tried again at a bounded later append, not at every compile, and the lines
// appended meanwhile stay.
TEST(CompileMetrics, AFailedTrimIsNotRepeatedByEveryLaterAppend) {
    const TempDir root;
    const fs::path path = compile_metrics_path(root.path());
    std::string text;
    for (std::uint64_t i = 0; i < 2 * k_compile_metrics_max_records; ++i) {
        text += line(i);
    }
    testing::write_tree_file(path, text);
    // The snapshot's temporary file cannot be made: its next names are taken by folders no clean-up
    // removes.
    const std::string probe = next_state_temp_name("");
    const std::uint64_t next = std::stoull(probe.substr(probe.rfind('-') + 1)) + 1;
    std::vector<fs::path> taken;
    for (std::uint64_t n = next; n < next + 8; ++n) {
        taken.push_back(compile_state_dir(root.path()) / fmt::format(".compile_metrics.jsonl.zarn-tmp-{}-{}", ::getpid(), n));
        testing::write_tree_file(taken.back() / "kept", "");
    }
    runtime::PoisonMutex<CompileMetricsMemory> memory;
    const auto read_by_append = [&](std::uint64_t timestamp) {
        const std::uint64_t before = testing::bytes_read_by_this_process();
        (void)append_compile_metric_line(root.path(), metric(timestamp), &memory);
        return testing::bytes_read_by_this_process() - before;
    };
    EXPECT_GT(read_by_append(10000), 4096U) << "the trim tried";
    for (std::uint64_t i = 1; i < k_compile_metrics_trim_retry_after_appends; ++i) {
        SCOPED_TRACE(i);
        ASSERT_LT(read_by_append(10000 + i), 4096U) << "the file was read again";
    }
    EXPECT_GT(read_by_append(20000), 4096U) << "tried again at the bound";
    EXPECT_LT(read_by_append(20001), 4096U);
    for (const fs::path& folder : taken) {
        fs::remove_all(folder);
    }
    for (std::uint64_t i = 2; i < k_compile_metrics_trim_retry_after_appends; ++i) {
        ASSERT_LT(read_by_append(20000 + i), 4096U);
    }
    EXPECT_GT(read_by_append(30000), 4096U) << "trimmed at the bound once there is room";
    const auto records = read_compile_metrics_snapshot(root.path())->records;
    ASSERT_EQ(records.size(), k_compile_metrics_max_records);
    EXPECT_EQ(records.back().timestamp_ms, 30000U);
    EXPECT_EQ(records[records.size() - 2].timestamp_ms, 20000U + k_compile_metrics_trim_retry_after_appends - 1);
    EXPECT_LT(read_by_append(30001), 4096U) << "within the bounds again";
}

TEST(CompileMetrics, RecordsOutsideTheContractAreRefused) {
    struct Case {
        CompileMetricRecord record;
        std::string error;  // empty: accepted
    };
    const std::string contract = "compile metric string field exceeds its safety contract";
    CompileMetricRecord long_signature = metric(1);
    long_signature.build_signature = std::string(8192, 's');
    CompileMetricRecord signature_newline = metric(1);
    signature_newline.build_signature = "a\nb";
    // Control characters are escaped to six bytes each: the only way to a line over the limit.
    const auto line_of = [](std::size_t size) {
        CompileMetricRecord record = metric(1, std::string(2600, '\x01'));
        record.fqbn += std::string(size - json::serialize(record).size(), 'f');
        return record;
    };
    const std::vector<Case> cases = {
        {metric(1, std::string(4096, 'f')), ""},
        {metric(1, std::string(4097, 'f')), contract},
        {metric(1, "a\nb"), contract},
        {signature_newline, contract},
        {long_signature, ""},
        {line_of(k_compile_metric_line_limit - 1), ""},
        {line_of(k_compile_metric_line_limit), "compile metric exceeds the 16384 byte line limit"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const TempDir root;
        const auto appended = append_compile_metric_line(root.path(), cases[i].record);
        EXPECT_EQ(appended ? "" : appended.error().message, cases[i].error);
        EXPECT_EQ(fs::exists(compile_metrics_path(root.path())), cases[i].error.empty());
    }
}

// A FIFO nobody writes to would hold a blocking read for good: both the read and the append's tail
// read refuse it at once.
TEST(CompileMetrics, FifoInPlaceOfTheFileIsRefusedWithoutWaiting) {
    const TempDir root;
    const fs::path path = compile_metrics_path(root.path());
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(read_compile_metrics_text(root.path()));
    EXPECT_FALSE(append_compile_metric_line(root.path(), metric(1)));
    EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo) << "nothing replaced what the user put there";
}

TEST(CompileMetrics, OwnLeftoverTemporaryFilesGoOthersStay) {
    const TempDir root;
    const fs::path state = compile_state_dir(root.path());
    const fs::path own = state / fmt::format(".compile_metrics.jsonl.zarn-tmp-{}-99", ::getpid());
    const fs::path other = state / ".compile_metrics.jsonl.zarn-tmp-1-99";
    testing::write_tree_file(own, "x");
    testing::write_tree_file(other, "x");
    ASSERT_TRUE(append_compile_metric_line(root.path(), metric(1)));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace zarn::app::accel
