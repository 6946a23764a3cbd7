/*
 * Exercises the history through its public functions, with real files in temporary roots. The
 * first tests fix which inputs give a record and in what form, for FQBN text and for decoded
 * boards. The later ones follow saves through merging, trimming and replacing the file, and then
 * damage the file or block its replacement to see what readers are shown.
 */
#include "app/boards/passport/board_success_history.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards::passport {
namespace {

namespace stdfs = std::filesystem;
using records::BoardSuccessOperation;
using records::Success;
using zarn::testing::TempDir;

// Calling value() on a refused record throws, so a mistake in a test's own input ends that test
// instead of passing an empty record on.
Success success(std::string_view id, std::string_view fqbn, std::string_view core,
                BoardSuccessOperation operation = BoardSuccessOperation::compile) {
    return new_board_success(id, fqbn, core, operation).value();
}

TEST(BoardSuccessHistory, BuildsNormalizedRecordsOrNone) {
    EXPECT_EQ(success(" zb ", " arduino:avr:uno: ", " 1.8.6 ").fqbn, "arduino:avr:uno");
    // The options swap places because 'C' sorts before 'P'.
    EXPECT_EQ(success("zb", "esp32:esp32:esp32s3:PSRAM=opi,CDCOnBoot=cdc", "3.0.7").fqbn,
              "esp32:esp32:esp32s3:CDCOnBoot=cdc,PSRAM=opi");
    EXPECT_TRUE(success("zb", "arduino:avr:uno", "1.8.6").completed_at.ends_with("+00:00"));
    // Options sort by their whole text as written; a value may hold '='.
    EXPECT_EQ(success("zb", "v:a:b:k=x=y,a=2,a-=1,B=3", "1").fqbn, "v:a:b:B=3,a-=1,a=2,k=x=y");
    // Each row breaks one rule and keeps the other fields usable, so a refusal points at that
    // rule. The long rows are one byte over their limits: 513 for the id, 129 for the core
    // version, and 12 + 4085 = 4097 for the FQBN.
    const struct {
        std::optional<std::string> id;
        std::string fqbn;
        std::optional<std::string> core;
    } refused[] = {
        {"zb", "arduino:avr:nano:cpu=atmega328,cpu=atmega328old", "1.8.6"},
        {"zb", "arduino:avr", "1.8.6"},
        {"zb", "arduino::uno", "1.8.6"},
        {"zb", "arduino:avr:uno:cpu", "1.8.6"},
        {"zb", "arduino:avr:uno:=x", "1.8.6"},
        {"zb", "arduino:avr:uno:cpu=", "1.8.6"},
        {"zb", "arduino:avr:uno:a=1,,b=2", "1.8.6"},
        {"zb", "arduino:avr:uno:a=1:b=2", "1.8.6"},
        {"zb", "arduino:avr:uno", " unknown "},
        {"zb", "arduino:avr:uno", ""},
        {"zb", "arduino:avr:uno", std::nullopt},
        {std::nullopt, "arduino:avr:uno", "1.8.6"},
        {std::string(513, 'i'), "arduino:avr:uno", "1.8.6"},
        {"zb", "arduino:avr:uno", std::string(129, '1')},
        {"zb", "arduino:avr:" + std::string(4085, 'u'), "1.8.6"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.fqbn);
        // The views point into the table row, which outlives the call they are passed to.
        const auto view = [](const std::optional<std::string>& text) {
            return text ? std::optional<std::string_view>(*text) : std::nullopt;
        };
        EXPECT_FALSE(new_board_success(view(r.id), r.fqbn, view(r.core), BoardSuccessOperation::compile));
    }
}


// A compile or upload hands the history its decoded board: the record is the one its text made, byte
// for byte, tokens as written included, and a board whose options cannot be a record makes none.
TEST(BoardSuccessHistory, ADecodedBoardMakesTheRecordOfItsText) {
    for (const std::string_view text :
         {"arduino:avr:uno", " arduino:avr:uno ", "arduino : avr : uno", "v:a:b:k=x=y,a=2,a-=1,B=3",
          "esp32:esp32:esp32s3:PSRAM=opi,CDCOnBoot=cdc", "arduino:avr:nano:cpu=atmega328,cpu=atmega328old",
          "arduino:avr:uno:cpu", "arduino:avr:uno:=x", "arduino:avr:uno:a=1,,b=2"}) {
        SCOPED_TRACE(text);
        const auto decoded = engine::fqbn::BoardTarget::decode(text);
        // Even the texts that make no record must decode, so their refusal comes from
        // new_board_success() and not from the decoder.
        ASSERT_TRUE(decoded) << decoded.error().message;
        const auto of_text = new_board_success("zb", text, "1.8.6", BoardSuccessOperation::upload);
        const auto of_board = new_board_success("zb", *decoded, "1.8.6", BoardSuccessOperation::upload);
        // Both sides must agree on whether there is a record before either is opened. Completion
        // times are not compared, since the two records are stamped by separate calls.
        ASSERT_EQ(of_board.has_value(), of_text.has_value());
        if (of_text) {
            EXPECT_EQ(of_board->fqbn, of_text->fqbn);
            EXPECT_EQ(of_board->operation, of_text->operation);
        }
    }
}
TEST(BoardSuccessHistory, KeepsTheNewestRecordPerCombinationAndAtMost256) {
    TempDir root;
    BoardSuccessHistory history;
    // Nothing has been saved yet, so a missing file has to read as an empty history and not as an
    // error.
    EXPECT_TRUE(load_board_success_history(root.path()).empty());
    ASSERT_TRUE(
        history.save(root.path(), success("zb", "arduino:avr:uno", "1.8.6")).has_value());
    ASSERT_TRUE(
        history.save(root.path(), success("zb", "arduino:avr:uno", "1.8.7")).has_value());
    // Kept in a variable so that the stored record can be compared whole, completion time
    // included. That proves the later save replaced the first one.
    const Success again = success("zb", "arduino:avr:uno", "1.8.6");
    ASSERT_TRUE(history.save(root.path(), again).has_value());
    ASSERT_TRUE(history.save(
                    root.path(), success("zb", "arduino:avr:uno", "1.8.6", BoardSuccessOperation::upload))
                    .has_value());
    std::vector<Success> records = load_board_success_history(root.path());
    // Four saves leave three records. The second 1.8.6 compile replaces the first and moves behind
    // 1.8.7, while the 1.8.6 upload stays separate because the operation is part of the
    // comparison.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].core_version, "1.8.7");
    EXPECT_EQ(records[1], again);
    // Looks at the raw text because a round trip through the same codec would not notice renamed
    // or reordered members, which would stop existing files from loading.
    const std::string text = zarn::testing::read_file(root / "board-success-history.v1.json");
    EXPECT_TRUE(
        text.starts_with(R"({"schemaVersion":1,"records":[{"boardPackageId":"zb","fqbn":"arduino:avr:uno",)"))
        << text;

    // A full history of 256 distinct records: the next new one pushes out the oldest.
    records::History full{1, {}};
    // Versions 2.0.0 to 2.0.255 fill the list exactly to its limit. They are written as one file,
    // which avoids 256 saves.
    for (int i = 0; i < 256; ++i) {
        full.records.push_back(success("zb", "arduino:avr:uno", fmt::format("2.0.{}", i)));
    }
    zarn::testing::write_file(root / "board-success-history.v1.json", json::serialize(full));
    // A history that has published nothing yet starts from the file.
    BoardSuccessHistory later;
    ASSERT_TRUE(later.save(root.path(), success("zb", "arduino:avr:uno", "3.0.0")).has_value());
    records = load_board_success_history(root.path());
    // The save makes 257 records and drops one from the front, so 2.0.0 goes and 2.0.1 becomes the
    // oldest.
    ASSERT_EQ(records.size(), 256u);
    EXPECT_EQ(records.front().core_version, "2.0.1");
    EXPECT_EQ(records.back().core_version, "3.0.0");
    // The history file must be the sole entry, which shows that successful saves leave no
    // temporary file behind.
    for (const auto& entry : stdfs::directory_iterator(root.path())) {
        EXPECT_EQ(entry.path().filename(), "board-success-history.v1.json");
    }
    // Records can be changed after they are built, so save() has to check them again; here just
    // the time stamp is broken.
    Success bad = again;
    bad.completed_at = "yesterday";
    EXPECT_EQ(history.save(root.path(), bad).error().message,
              "invalid board success observation");
}

TEST(BoardSuccessHistory, ReadsBadFilesAsEmptyAndDropsBadRecords) {
    TempDir root;
    const stdfs::path file = root / "board-success-history.v1.json";
    const std::string good =
        R"({"boardPackageId":"zb","fqbn":"arduino:avr:uno","coreVersion":"1.8.6","operation":"compile","completedAt":"2026-12-17T08:00:00Z"})";
    const std::string bad_fqbn =
        R"({"boardPackageId":"zb","fqbn":"arduino:avr","coreVersion":"1.8.6","operation":"compile","completedAt":"2026-12-17T08:00:00Z"})";
    std::string many;
    // Repeats one valid record 257 times. Loading does not merge duplicates, so the count alone
    // makes this list unacceptable.
    for (int i = 0; i < 257; ++i) {
        many += (i ? "," : "") + good;
    }
    // A bad FQBN costs just its own record and the good neighbour survives. Another schema
    // version, too many records, a repeated "records" member or an oversized file gives nothing at
    // all. The last row is valid JSON followed by 1 MiB of spaces, so its size is what refuses it.
    const struct {
        std::string text;
        std::size_t records;
    } cases[] = {
        {R"({"schemaVersion":1,"records":[)" + good + "," + bad_fqbn + "]}", 1},
        {R"({"schemaVersion":2,"records":[)" + good + "]}", 0},
        {R"({"schemaVersion":1,"records":[)" + many + "]}", 0},
        {R"({"schemaVersion":1,"records":[)" + good + "]," + R"("records":[]})", 0},
        {R"({"schemaVersion":1,"records":[{"boardPackageId":"zb","fqbn":"arduino:avr:uno","coreVersion":"1.8.6","operation":"flash","completedAt":"2026-12-17T08:00:00Z"}]})",
         0},
        {R"({"schemaVersion":1,"records":[)" + good + "]}" + std::string(1024 * 1024, ' '), 0},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because one case is over a megabyte long.
        SCOPED_TRACE(c.text.substr(0, 80));
        zarn::testing::write_file(file, c.text);
        EXPECT_EQ(load_board_success_history(root.path()).size(), c.records);
    }
    // A damaged file is replaced by the next save.
    ASSERT_TRUE(
        BoardSuccessHistory().save(root.path(), success("zb", "arduino:avr:uno", "1.8.6")).has_value());
    EXPECT_EQ(load_board_success_history(root.path()).size(), 1u);
}

// A save is seen only once its file holds it: a write that fails shows nothing new, then or later.
TEST(BoardSuccessHistory, AFailedWriteIsNeverShownAsKept) {
    TempDir root;
    const stdfs::path file = root / "board-success-history.v1.json";
    BoardSuccessHistory history;
    // Publishes 1.8.6, the state that readers must still see after the failed save below.
    ASSERT_TRUE(history.save(root.path(), success("zb", "arduino:avr:uno", "1.8.6")).has_value());
    // Root may write into any folder: a folder in the file's place makes the replacement fail.
    stdfs::remove(file);
    // The inner folder keeps the one in the file's place from being empty, so it cannot be
    // replaced like an empty one.
    stdfs::create_directories(file / "held");
    EXPECT_FALSE(history.save(root.path(), success("zb", "arduino:avr:uno", "1.8.7")).has_value());
    // The file is gone by now, so the single record can come only from the published history. A
    // save that published before writing would show 1.8.7 here.
    const std::vector<Success> shown = history.records(root.path());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].core_version, "1.8.6");

    // Another root is read from its own file.
    TempDir other;
    EXPECT_TRUE(history.records(other.path()).empty());
}

}  // namespace
}  // namespace zarn::app::boards::passport
