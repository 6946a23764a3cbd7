/*
 * Tests pending records and rollbacks on real folders below a temporary data root. The fixture
 * installs a tiny library together with a matching record, and each test then disturbs one side or
 * the other: it removes the library, edits it, or overwrites the record. The checks look at what
 * is left on disk as well as at the error, because a refused rollback has to keep both the library
 * and its record. The last test drives the same cases through start-up recovery.
 */
#include "app/ai/library_candidates/candidate_install.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "app/ai/library_candidates/ai_library_fixture.hpp"
#include "app/quality/content/package_content.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::ai::library_candidates {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::write_tree_file;

constexpr std::string_view k_id = testing::k_fixture_id;

// GoogleTest builds a new fixture for each test, so every test starts with its own data root. The
// default scope and token let most calls name neither.
class PendingRollback : public ::testing::Test {
protected:
    fs::path installed(std::string_view scope = "arduino_avr_uno") const {
        return temp.path() / "libraries" / scope / k_id;
    }
    fs::path record(std::string_view token = "t") const {
        return ai_library_pending_path(temp.path(), token);
    }
    fs::path recovery() const { return ai_library_state_dir(temp.path()) / "recovery"; }

    // An installed library and the record of its install.
    void install(std::string_view scope = "arduino_avr_uno", std::string_view token = "t") {
        // Both files are written before the digest is computed below, so the record matches the
        // library until a test changes it.
        write_tree_file(installed(scope) / "library.json", "{}");
        write_tree_file(installed(scope) / "src/Led.h", "#pragma once\n");
        fs::create_directories(record(token).parent_path());
        // A failed assertion here returns from `install` alone; the calling test carries on.
        ASSERT_TRUE(write_pending_record(record(token),
                                         {std::string(k_id), std::string(scope),
                                          *quality::compute_package_content_sha256(installed(scope))}));
    }
    std::size_t recovered() const {
        // With an error code, a missing recovery folder gives an end iterator instead of an
        // exception, so the count is 0 before the first rollback.
        std::error_code error;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(recovery(), error), fs::directory_iterator()));
    }

    zarn::testing::TempDir temp;
};

TEST_F(PendingRollback, TheRecordIsCompactInKeyOrderAndTwoRollbacksKeepTwoCopies) {
    install();
    // Compares the raw text, so a change of key order or added white space fails here.
    EXPECT_EQ(read_file(record()), R"({"id":")" + std::string(k_id) +
                                       R"(","scope":"arduino_avr_uno","content":")" +
                                       *quality::compute_package_content_sha256(installed()) + R"("})");
    ASSERT_TRUE(rollback_ai_library_install(temp.path(), record()));
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(record()));
    // The same id again: the second move succeeds because each recovery name has its own random
    // part.
    install();
    ASSERT_TRUE(rollback_ai_library_install(temp.path(), record()));
    EXPECT_EQ(recovered(), 2U);

    // A record whose library is gone is simply deleted.
    install();
    fs::remove_all(installed());
    EXPECT_TRUE(rollback_ai_library_install(temp.path(), record()));
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(PendingRollback, AnEditedLibraryAndBadRecordsAreKeptWithTheirTexts) {
    install();
    // One added file is enough to change the digest, although the recorded files are as they were.
    write_tree_file(installed() / "src/Extra.h", "");
    const auto edited = rollback_ai_library_install(temp.path(), record());
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().message, k_installed_library_modified);
    EXPECT_TRUE(fs::exists(installed() / "src/Extra.h"));
    EXPECT_TRUE(fs::exists(record()));

    const std::string id(k_id);
    // In order: an id with 11 hex digits instead of 12, two scopes that are no valid identifier, a
    // missing `content`, and a `content` that is not a string.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({"id":"zarn_ai_0123456789a","scope":"s","content":"c"})", std::string(k_invalid_pending_record)},
        {R"({"id":")" + id + R"(","scope":"a.b","content":"c"})", std::string(k_invalid_pending_record)},
        {R"({"id":")" + id + R"(","scope":"../x","content":"c"})", std::string(k_invalid_pending_record)},
        {R"({"id":")" + id + R"(","scope":"s"})", std::string(k_invalid_pending_record)},
        {R"({"id":")" + id + R"(","scope":"s","content":7})", std::string(k_invalid_pending_record)},
    };
    for (const auto& [text, error] : rows) {
        SCOPED_TRACE(text);
        // Replaces the record left by the refused rollback above, so each row is read from the
        // same path.
        write_tree_file(record(), text);
        const auto refused = rollback_ai_library_install(temp.path(), record());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, error);
        EXPECT_TRUE(fs::exists(record()));
    }
    // Text after the object is the parser's error; white space around it is not.
    write_tree_file(record(), R"({"id":")" + id + R"(","scope":"s","content":"c"} // note)");
    EXPECT_FALSE(rollback_ai_library_install(temp.path(), record()));
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_TRUE(parse_pending_record(" \n{\"id\":\"i\",\"scope\":\"s\",\"content\":\"c\"}\n"));
    // None of the refusals in this test moved anything.
    EXPECT_EQ(recovered(), 0U);
}

TEST_F(PendingRollback, StartUpRollsBackEveryRecordReportsTheEditedOneAndDropsEarlierDrafts) {
    // Two installs under different scopes and tokens share one id; the edit on the next line
    // touches the first, so the second must still roll back.
    install("arduino_avr_uno", "edited");
    write_tree_file(installed() / "src/Extra.h", "");
    install("arduino_avr_nano", "untouched");
    // No record with the default token exists in this test; its path serves to find the folder.
    const fs::path pending = record().parent_path();
    // Neither this text nor the one below is a valid record, so treating either file as one could
    // replace the expected error with a parser error.
    write_tree_file(pending / "note.txt", "x");
    write_tree_file(pending / "NOTE.JSON", "x");
    write_tree_file(ai_library_drafts_dir(temp.path()) / "0123/package/library.json", "{}");

    const auto recovered_state = recover_ai_library_state(temp.path());
    ASSERT_FALSE(recovered_state);
    // The error of the edited library is reported even though the other rollback succeeded.
    EXPECT_EQ(recovered_state.error().message, k_installed_library_modified);
    EXPECT_TRUE(fs::exists(record("edited")));
    EXPECT_TRUE(fs::exists(installed() / "src/Extra.h"));
    EXPECT_FALSE(fs::exists(record("untouched")));
    EXPECT_FALSE(fs::exists(installed("arduino_avr_nano")));
    // The untouched library is the one that was moved; the edited one is still installed.
    EXPECT_EQ(recovered(), 1U);
    EXPECT_TRUE(fs::exists(pending / "note.txt"));
    EXPECT_TRUE(fs::exists(pending / "NOTE.JSON"));
    EXPECT_FALSE(fs::exists(ai_library_drafts_dir(temp.path())));
    // A data root without a pending folder has nothing to undo and counts as success.
    EXPECT_TRUE(recover_ai_library_state(temp.path() / "nothing"));
}

}  // namespace
}  // namespace zarn::app::ai::library_candidates
