/*
 * Checks the record store through real files in a temporary folder, with a second store on the
 * same record file standing for a new process. The cases cover changed inputs, the bounds by count
 * and by bytes, the order of use, and record files that cannot be read. Values kept without inputs
 * leave the bounds as the reason for a drop.
 */
#include "platform/fs/kept_records.hpp"

#include <gtest/gtest.h>

#include "platform/fs/file_access.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// Takes the version at the moment of the call, so a test calls it before it changes the file.
MemoInput input_of(const stdfs::path& path) {
    return {path.native(), FinalLink::refuse, file_version(path, FinalLink::refuse)};
}

TEST(KeptRecords, AValueStandsWhileItsInputsKeepTheirVersionsAlsoInANewProcess) {
    const TempDir temp;
    const stdfs::path record = temp / "state" / "kept.json";
    const stdfs::path file = temp / "input.txt";
    const stdfs::path missing = temp / "absent.txt";
    write_tree_file(file, "one");
    {
        KeptRecords kept(record, 4);
        kept.keep("key", "value", {input_of(file), input_of(missing)});
        EXPECT_EQ(kept.find("key"), "value");
        ASSERT_TRUE(kept.write());
    }
    // Shares nothing with the first store but the file, so the value can only come from there.
    KeptRecords restarted(record, 4);
    EXPECT_EQ(restarted.find("key"), "value");
    EXPECT_EQ(restarted.find("other"), std::nullopt);

    struct Case {
        const char* name;
        void (*change)(const stdfs::path& file, const stdfs::path& missing);
    };
    const Case cases[] = {
        {"rewritten, same size and times",
         [](const stdfs::path& changed, const stdfs::path&) { testing::rewrite_keeping_times(changed, "two"); }},
        {"a path that was missing made",
         [](const stdfs::path&, const stdfs::path& made) { write_tree_file(made, "made"); }},
        {"removed", [](const stdfs::path& removed, const stdfs::path&) { stdfs::remove(removed); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Puts both paths back, as an earlier row may have rewritten or removed the file or made
        // the missing one.
        write_tree_file(file, "one");
        stdfs::remove(missing);
        KeptRecords kept(record, 4);
        kept.keep("key", "value", {input_of(file), input_of(missing)});
        ASSERT_TRUE(kept.write());
        row.change(file, missing);
        KeptRecords later(record, 4);
        EXPECT_EQ(later.find("key"), std::nullopt);
        ASSERT_TRUE(later.write());
        // The failed find marked the store as changed, so the write replaced the file; this third
        // store shows that the record is gone from it too.
        KeptRecords after_the_drop(record, 4);
        EXPECT_EQ(after_the_drop.find("key"), std::nullopt) << "the record dropped it";
    }
}

TEST(KeptRecords, PastItsBoundTheLeastRecentlyUsedGoAndNothingIsRefused) {
    const TempDir temp;
    const stdfs::path record = temp / "kept.json";
    KeptRecords kept(record, 2);
    kept.keep("a", "1", {});
    kept.keep("b", "2", {});
    // The find puts a before b, so keeping c pushes out b, although a was kept earlier.
    EXPECT_EQ(kept.find("a"), "1");
    kept.keep("c", "3", {});
    EXPECT_EQ(kept.find("b"), std::nullopt);
    EXPECT_EQ(kept.find("a"), "1");
    EXPECT_EQ(kept.find("c"), "3");
    // A key kept again replaces its value instead of adding a record.
    kept.keep("a", "4", {});
    EXPECT_EQ(kept.find("a"), "4");
}

// Past the file's 8 MiB the least recently used go, from the record and from the store, however many it
// takes: each value is encoded once, so thousands of small ones over the bound cost one encoding.
TEST(KeptRecords, PastTheFilesBytesTheLeastRecentlyUsedGoFromTheRecordAndTheStore) {
    const TempDir temp;
    const stdfs::path record = temp / "kept.json";
    // 12,000 values of 1,024 bytes are 12,288,000 bytes, over the file's 8,388,608 even without
    // keys and JSON, while the bound by count is not passed.
    constexpr int k_values = 12'000;
    const std::string value(1024, 'v');
    KeptRecords kept(record, k_values);
    for (int index = 0; index < k_values; ++index) {
        kept.keep("key " + std::to_string(index), value, {});
    }
    ASSERT_TRUE(kept.write());
    EXPECT_LE(stdfs::file_size(record), 8U * 1024 * 1024);
    KeptRecords restarted(record, k_values);
    // The newest that fit, every one of them; none older.
    const auto newest_kept = [](KeptRecords& store) {
        // Walks down from the newest key to the first one not found and returns the lowest index
        // that was found, or `k_values` if there was none.
        int oldest = k_values;
        while (oldest > 0 && store.find("key " + std::to_string(oldest - 1))) {
            --oldest;
        }
        return oldest;
    };
    const int oldest_written = newest_kept(restarted);
    EXPECT_GT(oldest_written, 0);
    // At most 8,388,608 / 1,024 = 8,192 values could fit. The check asks for more than 7,000,
    // which leaves room for keys and JSON.
    EXPECT_LT(oldest_written, k_values - 7'000);
    EXPECT_EQ(newest_kept(kept), oldest_written) << "the store holds what the record holds";

    // Over the bound by itself and the most recently used, so it comes first and the encoding
    // stops before anything is taken. The older values go with it, which leaves an empty list in
    // the file.
    kept.keep("too large", std::string(9 * 1024 * 1024, 'x'), {});
    ASSERT_TRUE(kept.write());
    EXPECT_EQ(kept.find("too large"), std::nullopt);
    EXPECT_EQ(testing::read_file(record), "[]");
}

// A value its caller had from elsewhere counts as used: the one neither found nor renewed goes first, also
// in the record the next process reads.
TEST(KeptRecords, ARenewedValueIsTheMostRecentlyUsed) {
    const TempDir temp;
    const stdfs::path record = temp / "kept.json";
    {
        KeptRecords kept(record, 2);
        kept.keep("a", "1", {});
        kept.keep("b", "2", {});
        // Turns the order b, a into a, b, so that c pushes out b. Renewing an absent key adds no
        // record that would take up one of the two places.
        kept.renew("a");
        kept.renew("absent");
        kept.keep("c", "3", {});
        ASSERT_TRUE(kept.write());
    }
    KeptRecords restarted(record, 2);
    EXPECT_EQ(restarted.find("b"), std::nullopt);
    EXPECT_EQ(restarted.find("a"), "1");
    EXPECT_EQ(restarted.find("c"), "3");
}

TEST(KeptRecords, ADamagedOrForeignRecordIsIgnoredWhole) {
    const TempDir temp;
    const stdfs::path record = temp / "kept.json";
    // The first text is cut off, the second is an object where a list is expected, and the third
    // is well-formed JSON with only two version words.
    for (const char* text : {R"([{"key":"a","value":"1","inputs":[)", R"({"key":"a"})",
                             R"([{"key":"a","value":"1","inputs":[{"path":"/x","follow":false,"version":[1,2]}]}])"}) {
        SCOPED_TRACE(text);
        write_tree_file(record, text);
        KeptRecords kept(record, 4);
        EXPECT_EQ(kept.find("a"), std::nullopt);
    }
}

}  // namespace
}  // namespace zarn::platform::fs
