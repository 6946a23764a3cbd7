/*
 * Runs the hotset's load, record, recent and select functions against real files in temporary
 * folders. A test seeds the file with raw text or `store_events`, passes times fixed around
 * `k_now`, and checks the file read back or the boards returned. A `CompileAccelState` lives
 * through the calls of a test or row, so events it remembers and writes that failed carry over
 * from one call to the next.
 */
#include "app/accel/compile_state/prewarm_hotset.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/accel/compile_state/compile_metrics.hpp"
#include "app/accel/compile_state/state_lock.hpp"
#include "base/json/codec.hpp"
#include "tests/support/files_made.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
using engine::documents::HotsetEvent;
using testing::TempDir;

// Well above the 30 day limit of 2,592,000,000 ms, so that subtracting it or the 7 day window from
// this unsigned time does not wrap below zero.
constexpr json::uint128 k_now = 100'000'000'000;

engine::fqbn::BoardTarget board(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}

HotsetEvent event(json::uint128 ts_ms, std::string fqbn) {
    HotsetEvent made;
    made.ts_ms = ts_ms;
    made.fqbn = std::move(fqbn);
    return made;
}

CompileMetricRecord metric(json::uint128 timestamp_ms, std::string fqbn) {
    CompileMetricRecord made;
    made.timestamp_ms = timestamp_ms;
    made.fqbn = std::move(fqbn);
    return made;
}

fs::path hotset_file(const fs::path& root) {
    return compile_state_dir(root) / "prewarm_hotset_v2.json";
}

void store_events(const fs::path& root, std::vector<HotsetEvent> events, std::uint32_t version = 2) {
    testing::write_tree_file(hotset_file(root),
                             json::serialize(HotsetState{.version = version, .events = std::move(events)}));
}

TEST(PrewarmHotset, UnusableDocumentsReadEmptyAndTheNextEventReplacesThem) {
    // The rows fail for different reasons: an older version, no version at all, an event without
    // its board, and text that is no JSON. The first two hold an event that must not be carried
    // over.
    for (const std::string stored : {R"({"version":1,"events":[{"ts_ms":5,"fqbn":"a:b:c"}]})",
                                     R"({"events":[{"ts_ms":5,"fqbn":"a:b:c"}]})",
                                     R"({"version":2,"events":[{"ts_ms":5}]})", "not json"}) {
        SCOPED_TRACE(stored);
        const TempDir root;
        CompileAccelState state;
        testing::write_tree_file(hotset_file(root.path()), stored);
        EXPECT_TRUE(load_hotset_state(root.path()).events.empty());
        record_hotset_event(state, root.path(), board(" arduino:avr:uno "), std::nullopt, std::nullopt,
                            "upload", k_now);
        // Pins the exact bytes: the board trimmed to its normalised text, absent values written as
        // null, no newline at the end, and nothing left of the stored document.
        EXPECT_EQ(
            testing::read_file(hotset_file(root.path())),
            "{\n  \"version\": 2,\n  \"events\": [\n    {\n      \"ts_ms\": 100000000000,\n"
            "      \"fqbn\": \"arduino:avr:uno\",\n      \"compile_ms\": null,\n      \"cache_hit\": null,\n"
            "      \"source\": \"upload\"\n    }\n  ]\n}");
    }
}

// The application keeps the hotset it wrote last; it stands for the file only while the file is the one
// written then. Another writer's file, one written over in place and a removed one are read again.
TEST(PrewarmHotset, AKeptHotsetNeverStandsForAFileChangedSinceItsEvent) {
    const TempDir root;
    const fs::path path = hotset_file(root.path());
    struct Case {
        std::string name;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"replaced by another writer",
         [&] {
             const fs::path other = path.parent_path() / "other";
             testing::write_tree_file(
                 other, json::serialize(HotsetState{.version = 2, .events = {event(k_now, "a:b:theirs")}}));
             fs::rename(other, path);
         },
         {"a:b:theirs", "a:b:second"}},
        {"written over in place",
         [&] {
             store_events(root.path(), {event(k_now, "a:b:x"), event(k_now, "a:b:y")});
         },
         {"a:b:x", "a:b:y", "a:b:second"}},
        {"removed", [&] { fs::remove(path); }, {"a:b:second"}},
        {"unchanged", [] {}, {"a:b:first", "a:b:second"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The rows share one folder, so the file of the row before has to go; with none there yet
        // this does nothing.
        fs::remove(path);
        CompileAccelState state;
        record_hotset_event(state, root.path(), board("a:b:first"), std::nullopt, std::nullopt, "upload",
                            k_now);
        row.change();
        record_hotset_event(state, root.path(), board("a:b:second"), std::nullopt, std::nullopt, "upload",
                            k_now);
        std::vector<std::string> boards;
        for (const HotsetEvent& stored : load_hotset_state(root.path()).events) {
            boards.push_back(stored.fqbn);
        }
        EXPECT_EQ(boards, row.expected);
    }
}

// On a full disk every event's write fails. The events stay with the application, so no later event
// reads the file again, and the first write that succeeds holds them all.
TEST(PrewarmHotset, EventsWhoseWriteFailedAreKeptWithoutReadingTheFileAgain) {
    const TempDir root;
    std::vector<HotsetEvent> stored;
    // The ten-character board names alone come to 10,000 bytes, so a single reading of the file
    // would pass the 4096 byte bound used below.
    for (int index = 0; index < 1000; ++index) {
        stored.push_back(event(k_now, "a:b:stored"));
    }
    store_events(root.path(), stored);
    CompileAccelState state;
    const auto record = [&](std::string_view fqbn) {
        const std::uint64_t before = testing::bytes_read_by_this_process();
        record_hotset_event(state, root.path(), board(fqbn), std::nullopt, std::nullopt, "compile", k_now);
        return testing::bytes_read_by_this_process() - before;
    };
    record("a:b:first");
    {
        // The limit is the file's present size: a hotset with one more event is longer and cannot
        // be written until the block ends.
        const testing::FileSizeLimit full(fs::file_size(hotset_file(root.path())));
        for (const std::string_view fqbn : {"a:b:during1", "a:b:during2", "a:b:during3"}) {
            SCOPED_TRACE(fqbn);
            EXPECT_LT(record(fqbn), 4096U) << "the file was read again";
        }
    }
    // A board the events lack is tried at once, so this write does not wait for the 64th event and
    // carries the three failed ones with it.
    EXPECT_LT(record("a:b:after"), 4096U) << "the file was read again";
    std::vector<std::string> boards;
    for (const HotsetEvent& kept : load_hotset_state(root.path()).events) {
        if (kept.fqbn != "a:b:stored") {
            boards.push_back(kept.fqbn);
        }
    }
    EXPECT_EQ(boards, (std::vector<std::string>{"a:b:first", "a:b:during1", "a:b:during2", "a:b:during3",
                                                "a:b:after"}));
}

// Each event's write encodes the whole hotset: on a full disk one that failed is tried again with the
// next board the events lack or at a bounded later event, not at every compile of the same board, and
// the write that succeeds holds every event meanwhile.
TEST(PrewarmHotset, AFailedWriteIsNotRepeatedByEveryLaterEvent) {
    const TempDir root;
    store_events(root.path(), std::vector<HotsetEvent>(1000, event(k_now, "a:b:stored")));
    CompileAccelState state;
    // A write goes through a new temporary file in this folder, so the files made count the writes
    // tried, failed ones included.
    testing::FilesMade made(compile_state_dir(root.path()));
    std::vector<std::string> recorded;
    const auto record = [&](std::size_t times, const std::string& fqbn) {
        for (std::size_t index = 0; index < times; ++index) {
            recorded.push_back(fqbn);
            record_hotset_event(state, root.path(), board(fqbn), std::nullopt, std::nullopt, "compile", k_now);
        }
        return made.since();
    };
    {
        const testing::FileSizeLimit full(fs::file_size(hotset_file(root.path())));
        ASSERT_EQ(record(1, "a:b:first"), 1) << "a write tried";
        // With the bound at 64, these are events 1 to 63 after the failed write; the next one is
        // the 64th.
        EXPECT_EQ(record(k_hotset_retry_after_events - 1, "a:b:first"), 0) << "the same board: not tried again";
        EXPECT_EQ(record(1, "a:b:first"), 1) << "tried again at the bound";
        EXPECT_EQ(record(1, "a:b:second"), 1) << "tried again with a new board";
        EXPECT_EQ(record(2, "a:b:stored"), 0) << "a board held before is no new one";
    }
    // Counted from the failed write for the second board: 2 events of the stored board and these
    // 61 make 63, so the next is the 64th and is written.
    EXPECT_EQ(record(k_hotset_retry_after_events - 3, "a:b:first"), 0);
    EXPECT_EQ(record(1, "a:b:first"), 1) << "written at the bound once there is room";
    EXPECT_EQ(record(2, "a:b:first"), 2) << "written: every event writes again";
    std::vector<std::string> boards;
    for (const HotsetEvent& kept : load_hotset_state(root.path()).events) {
        boards.push_back(kept.fqbn);
    }
    // The 132 recorded events follow the 1000 stored ones in their order; at 1132 the limit of
    // 2000 drops none.
    EXPECT_EQ(std::vector<std::string>(boards.begin() + 1000, boards.end()), recorded);
}

TEST(PrewarmHotset, RecordingKeepsThirtyDaysAndTwoThousandEarlierEvents) {
    const TempDir root;
    CompileAccelState state;
    std::vector<HotsetEvent> events{event(k_now - k_hotset_max_age_ms - 1, "a:b:old"),
                                    event(k_now - k_hotset_max_age_ms, "a:b:edge")};
    for (std::uint64_t i = 0; i < 2500; ++i) {
        events.push_back(event(k_now - 1000 + i % 1000, fmt::format("a:b:c{}", i)));
    }
    store_events(root.path(), events);
    record_hotset_event(state, root.path(), board("a:b:new"), json::uint128{7}, true, "compile", k_now);
    const HotsetState stored = load_hotset_state(root.path());
    ASSERT_EQ(stored.events.size(), k_hotset_events_kept + 1);
    // `a:b:old` goes by age, which leaves the edge event and 2500 others; the last 2000 of these
    // start at c500, and the new event makes 2001. The cut goes by place in the list, since the
    // times repeat every 1000 events.
    EXPECT_EQ(stored.events.front().fqbn, "a:b:c500");
    EXPECT_EQ(stored.events.back(), (HotsetEvent{k_now, "a:b:new", 7, true, "compile"}));

    // Far below the count limit, the edge event of exactly 30 days now stays and shows the age
    // rule alone. The state is the one used with the first root, so what it holds for that must
    // not stand for this file.
    const TempDir small;
    store_events(small.path(), {events[0], events[1]});
    record_hotset_event(state, small.path(), board("a:b:new"), std::nullopt, std::nullopt, "upload", k_now);
    const HotsetState kept = load_hotset_state(small.path());
    ASSERT_EQ(kept.events.size(), 2u);
    EXPECT_EQ(kept.events.front().fqbn, "a:b:edge");

    // This text decodes but has no normalised form, so nothing is recorded and the stored hotset
    // stays equal.
    record_hotset_event(state, small.path(), board("a:b:c:cpu"), std::nullopt, std::nullopt, "upload", k_now);
    EXPECT_EQ(load_hotset_state(small.path()), kept);
}

TEST(PrewarmHotset, RecentBoardsContinueWithTheCompileMetrics) {
    const TempDir root;
    CompileAccelState state;
    store_events(root.path(), {event(1, "a:b:one"), event(2, "a:b:two"), event(3, "a:b:one")});
    for (const std::string fqbn : {"a:b:metric", "a:b:two", "a:b:last"}) {
        ASSERT_TRUE(append_compile_metric_line(root.path(), metric(0, fqbn)));
    }
    // Events from the last backwards give one, two, and one again, which is skipped. The metrics
    // all have time 0, so their line order decides: last, then two, already listed, then metric.
    EXPECT_EQ(recent_hotset_boards(state, root.path(), 128),
              (std::vector<std::string>{"a:b:one", "a:b:two", "a:b:last", "a:b:metric"}));
    EXPECT_EQ(recent_hotset_boards(state, root.path(), 1), std::vector<std::string>{"a:b:one"});
    EXPECT_TRUE(recent_hotset_boards(state, root.path(), 0).empty());
}

TEST(PrewarmHotset, SelectionPicksTheBoardUsedMost) {
    const TempDir root;
    CompileAccelState state;
    // One millisecond outside the 7 day window, so this event does not count as a recent compile
    // but still gives its board a latest time.
    const json::uint128 old = k_now - k_hotset_recent_window_ms - 1;
    store_events(root.path(), {event(k_now - 5, "a:b:recent"), event(k_now - 4, "a:b:recent"),
                               event(old, "a:b:latest-old"), event(k_now - 1, "a:b:once")});
    // Two recent compiles beat the single later one of `a:b:once`. The winner is configured twice,
    // once with a leading space, and comes back once in normalised form.
    EXPECT_EQ(
        select_hotset_prewarm_boards(state, root.path(), {"a:b:once", " a:b:recent", "a:b:recent"}, k_now),
        std::vector<std::string>{"a:b:recent"});
    // Neither has a recent compile, so the latest time decides, and a board with an old event
    // precedes one without any, although configured later.
    EXPECT_EQ(select_hotset_prewarm_boards(state, root.path(), {"a:b:none", "a:b:latest-old"}, k_now),
              std::vector<std::string>{"a:b:latest-old"});
    EXPECT_EQ(select_hotset_prewarm_boards(state, root.path(), {"a:b:none", "a:b:unused"}, k_now),
              std::vector<std::string>{"a:b:none"});
    EXPECT_TRUE(select_hotset_prewarm_boards(state, root.path(), {"bad"}, k_now).empty());

    // A board named only in the compile metrics ranks by them; one with a hotset event ignores them.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(append_compile_metric_line(root.path(), metric(k_now, "a:b:metrics")));
        ASSERT_TRUE(append_compile_metric_line(root.path(), metric(k_now, "a:b:once")));
    }
    // The metrics give `a:b:metrics` 3 compiles against 2 and 1 events. Were the metric lines of
    // `a:b:once` counted as well, it would reach 4 and win.
    EXPECT_EQ(
        select_hotset_prewarm_boards(state, root.path(), {"a:b:once", "a:b:recent", "a:b:metrics"}, k_now),
        std::vector<std::string>{"a:b:metrics"});
}

}  // namespace
}  // namespace zarn::app::accel
